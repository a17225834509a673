/*
 * Collects labelled values as pairs of a label's key and the element beside it, first from
 * definition lists and then from table rows, and turns them into a template for a single item.
 * Both sources fill one map, so a key that occurs twice keeps its later element. With enough keys,
 * each element becomes a selector path from the page's root.
 */
#include "docproc/extract/web_mapping/detail.h"

#include <algorithm>

#include "base/text.h"
#include "docproc/html/selector.h"

namespace docproc::extract::web_mapping {
namespace {

using html::Node;
/// The element that holds the value of each field.
using Values = std::map<std::string, Node>;

constexpr std::size_t MIN_FIELDS = 3;
/// Each field costs a search of the page whenever the template is applied.
constexpr std::size_t MAX_FIELDS = 2000;

/// "Year built:" gives "year_built".
std::string label_key(Node label) {
  // Each space, colon or line break becomes its own "_", so "Size: net" gives "size__net". A label
  // made up of these alone ends up empty, and add_value() then drops the pair.
  auto key = base::to_lower(base::trim(label.text()));
  std::ranges::replace_if(key, [](char c) { return c == ' ' || c == ':' || c == '\n'; }, '_');
  return std::string(base::trim_any(key, "_"));
}

void add_value(Values& values, Node label, Node value) {
  // A full map takes nothing more, not even a new value for a key it already has.
  if (values.size() == MAX_FIELDS) return;
  if (auto key = label_key(label); !key.empty()) values.insert_or_assign(std::move(key), value);
}

void add_definitions(Values& values, Node list) {
  static const html::Selector PARTS("dt, dd");
  const auto parts = list.select(PARTS);
  // Only direct neighbours pair up: of dt, dt, dd the second dt gets the value, and of dt, dd, dd
  // the second dd is left out.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i - 1].name() == "dt" && parts[i].name() == "dd") {
      add_value(values, parts[i - 1], parts[i]);
    }
  }
}

void add_row(Values& values, Node row) {
  static const html::Selector CELLS("th, td");
  auto cells = row.select(CELLS, 3);
  // A label is told from its value only by th against td, so a row with two cells of the same kind
  // says nothing. The th may come second, and the cells are then swapped.
  if (cells.size() != 2 || cells[0].name() == cells[1].name()) return;
  if (cells[0].name() == "td") std::ranges::reverse(cells);
  add_value(values, cells[0], cells[1]);
}

Values find_labelled_values(Node root) {
  Values values;
  for (const auto list : root.descendants("dl")) {
    add_definitions(values, list);
    // Stopping here keeps later lists and the tables out once there is enough. With fewer fields,
    // the tables add to what the lists gave.
    if (values.size() >= MIN_FIELDS) return values;
  }
  for (const auto table : root.descendants("table")) {
    for (const auto row : table.descendants("tr")) add_row(values, row);
  }
  return values;
}

}  // namespace

std::optional<StructuredWebTemplate> auto_detect_detail(const html::Document& page, Hint hint) {
  const auto values = find_labelled_values(page.root());
  if (values.size() < MIN_FIELDS) return std::nullopt;

  auto proposal = StructuredWebTemplate::create("auto_detail", hint, PageType::Detail,
                                                TemplateSource::AutoDetect);
  for (const auto& [key, value] : values) {
    proposal.item_selectors[key] = {.selector = html::Selector::path_to(value, page.root()),
                                    .transform = Trim{}};
  }
  return proposal;
}

}  // namespace docproc::extract::web_mapping
