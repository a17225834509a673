/*
 * Writes what the model reads: a page as a head of title, metadata and address followed by article
 * text, tables or both; extracted records as a list of fields or a table; or a prompt that asks
 * for a template. The content comes from the article, metadata and table extractors, and the code
 * here arranges it. The budget is handed to the table extraction, but the page writers do not cut
 * their own text, so truncate_text is a separate last step.
 */
#include "tools/web/report.h"

#include <set>

#include "base/json.h"
#include "base/text.h"
#include "embedded/prompts/web_template_bootstrap.txt.h"
#include "tools/web/article.h"
#include "tools/web/metadata.h"
#include "tools/web/tables.h"

namespace velmar_desktop::tools::web_extract {
namespace {

using namespace docproc::extract::web_mapping;

constexpr std::size_t MAX_COLUMNS = 8;
constexpr std::size_t MAX_VALUE_BYTES = 80;
constexpr std::size_t MAX_LIST_VALUES = 3;
constexpr std::string_view ELLIPSIS = "...";

std::string title_line(const PageMetadata& metadata) {
  return metadata.title.empty() ? "" : fmt::format("# {}\n", metadata.title);
}

std::string article_and_tables(const docproc::html::Document& page, std::string_view divider,
                               std::size_t budget) {
  const auto tables = extract_tables(page, budget);
  auto text = extract_article_text(page);
  // A page without tables gets neither the divider nor the heading.
  if (!tables.empty()) text += fmt::format("{}## Tables\n\n{}", divider, format_tables(tables));
  return text;
}

// Keeps a value short enough for one line of a report: nested objects become a marker, long texts
// are cut and arrays show their first values.
std::string value_to_display(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_object()) return "[object]";
  // Texts are taken out before the general dump below, which would put them in JSON quotes.
  if (const auto text = base::as_string(value)) {
    if (text->size() <= MAX_VALUE_BYTES) return std::string(*text);
    // The ellipsis counts against the limit, which leaves 80 - 3 = 77 bytes for the text.
    return base::shorten(*text, MAX_VALUE_BYTES - ELLIPSIS.size(), ELLIPSIS);
  }
  if (!value.is_array()) return base::dump(value);

  std::vector<std::string> shown;
  // first() must not be asked for more than there is, hence the smaller of the two sizes. Elements
  // go through this same function, so a nested array is shortened too.
  for (const auto& element : base::as_array(value).first(std::min(value.size(), MAX_LIST_VALUES))) {
    shown.push_back(value_to_display(element));
  }
  const auto more = value.size() - shown.size();
  // Five values a to e read "a, b, c (+2)"; up to three get no count.
  return base::join(shown, ", ") + (more > 0 ? fmt::format(" (+{})", more) : "");
}

/// Names that begin with "@" are keywords of JSON-LD.
bool is_shown(std::string_view field) {
  return !field.starts_with('@');
}

std::string format_detail(const Item& item) {
  std::string text;
  for (const auto& [field, value] : item) {
    if (is_shown(field)) text += fmt::format("**{}**: {}\n", field, value_to_display(value));
  }
  return text;
}

// The columns are the union of all the items' fields, since items need not share the same ones.
// The set sorts them by name and drops duplicates.
std::set<std::string> columns_of(const std::vector<Item>& items) {
  std::set<std::string> columns;
  for (const auto& item : items) {
    for (const auto& [field, value] : item) {
      if (is_shown(field)) columns.insert(field);
      // Dropping the last name at each overflow leaves the 8 that sort first, whatever the order
      // of the items: with fields a to i, only i is lost.
      if (columns.size() > MAX_COLUMNS) columns.erase(std::prev(columns.end()));
    }
  }
  return columns;
}

std::string format_listing(const std::vector<Item>& items) {
  const auto columns = columns_of(items);
  // One buffer serves the heading and the rows. It has one cell for each column and is overwritten
  // in full each time, so nothing is carried over from the row before.
  std::vector<std::string> cells(columns.size());
  std::ranges::transform(columns, cells.begin(), table_cell);
  auto text = table_row(cells) + table_rule(columns.size());
  for (const auto& item : items) {
    std::ranges::transform(columns, cells.begin(), [&](const std::string& column) {
      const auto field = item.find(column);
      // A field that the item lacks still takes up a cell, or the later ones would slide under the
      // wrong heading.
      return field == item.end() ? "" : table_cell(value_to_display(field->second));
    });
    text += table_row(cells);
  }
  return text;
}

}  // namespace

std::string format_page(const docproc::html::Document& page, std::string_view url,
                        std::string_view mode, std::size_t budget) {
  const auto metadata = extract_metadata(page);
  auto head = title_line(metadata);
  if (metadata.author) head += fmt::format("Author: {}\n", *metadata.author);
  if (metadata.published) head += fmt::format("Published: {}\n", *metadata.published);
  head += fmt::format("URL: {}\n\n", url);

  if (mode == "all") return head + article_and_tables(page, "\n\n---\n\n", budget);
  // Any mode other than "all" and "tables" gets the article text.
  if (mode != "tables") return head + extract_article_text(page);
  const auto tables = extract_tables(page, budget);
  return head + (tables.empty() ? "(No data tables found on this page)" : format_tables(tables));
}

std::string format_unstructured_page(const docproc::html::Document& page, std::string_view url,
                                     std::size_t budget) {
  return fmt::format("{}URL: {}\n\n{}", title_line(extract_metadata(page)), url,
                     article_and_tables(page, "\n\n", budget));
}

std::string format_structured_result(const WebExtractionResult& result, std::string_view url) {
  // front() needs an item, so a detail result must not be empty; the callers in the structured
  // extraction drop empty results first.
  return fmt::format("URL: {}\nExtraction: {} ({}, {})\nItems: {}, Fields: {}\n\n{}", url,
                     result.template_name, name(result.page_type), name(result.source),
                     result.items.size(), result.fields_extracted,
                     result.page_type == PageType::Detail ? format_detail(result.items.front())
                                                          : format_listing(result.items));
}

std::string format_llm_bootstrap_prompt(std::string_view url, std::string_view hint,
                                        std::string_view skeleton,
                                        const std::vector<std::string>& samples) {
  // Without samples the whole section is empty, heading included, so the prompt shows no heading
  // with nothing below it.
  std::string section = samples.empty() ? "" : "## Sample Text from Page\n";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    section += fmt::format("Sample {}: {}\n\n", i + 1, samples[i]);
  }
  return base::fill_template(
      embedded::prompts_web_template_bootstrap_txt,
      {{"url", url}, {"hint", hint}, {"skeleton", skeleton}, {"samples", section}});
}

std::string truncate_text(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return std::string(text);
  auto kept = base::cut_bytes(text, budget);
  // With a budget of 1000, a paragraph that ends at byte 700 moves the cut there. One that ends at
  // 400 is ignored, as it would throw away more than half of what fits.
  if (const auto gap = kept.rfind("\n\n"); gap != kept.npos && gap > budget / 2) {
    kept = kept.substr(0, gap);
  }
  // The mark is added on top of the budget, so the result can be 13 bytes longer.
  return fmt::format("{}\n\n[truncated]", kept);
}

}  // namespace velmar_desktop::tools::web_extract
