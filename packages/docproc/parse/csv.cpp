/*
 * Reads CSV text into a document that holds one table. A reader cuts the text into records with a
 * cursor that only moves forward; the first record becomes the headers as plain strings, and each
 * field of the later ones is typed by trying flag, percentage, number and ISO date in turn. Words
 * are counted only in cells that stay text.
 */
#include "docproc/parse/csv.h"

#include <algorithm>

#include "base/text.h"
#include "docproc/extract/amount.h"

namespace docproc::parse::csv {
namespace {

using namespace model;

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) { skip("\uFEFF"); }

  /// Empty at the end of the text.
  std::vector<std::string> next_record() {
    // When only line ends are left, the search gives npos and all is consumed. A record that is
    // found has at least one field, even a blank one, so an empty vector can only mean the end.
    take_to(rest_.find_first_not_of("\r\n"));
    if (rest_.empty()) return {};
    std::vector<std::string> fields{next_field()};
    while (skip(",")) fields.push_back(next_field());
    return fields;
  }

 private:
  std::string next_field() {
    std::string field;
    if (skip("\"")) {
      // Commas and line ends inside the quotes are kept, and a doubled quote adds one: "a ""b"",
      // c" gives a "b", c.
      field = take_to(rest_.find('"'));
      while (skip("\"\"")) field.append(1, '"').append(take_to(rest_.find('"')));
      skip("\"");
    }
    // Whatever follows a closing quote joins the field, so "a"b reads as ab.
    field += take_to(rest_.find_first_of(",\r\n"));
    return field;
  }

  std::string_view take_to(std::size_t end) {
    const auto taken = rest_.substr(0, end);
    rest_.remove_prefix(taken.size());
    return taken;
  }

  bool skip(std::string_view prefix) {
    const bool found = rest_.starts_with(prefix);
    if (found) rest_.remove_prefix(prefix.size());
    return found;
  }

  std::string_view rest_;
};

std::optional<bool> read_flag(std::string_view text) {
  const auto is = [&](std::string_view word) { return base::equals_ignore_ascii_case(text, word); };
  if (is("yes") || is("true")) return true;
  if (is("no") || is("false")) return false;
  return std::nullopt;
}

std::optional<double> read_percentage(std::string_view text) {
  const auto number = base::strip_suffix(text, "%");
  if (!number) return std::nullopt;
  // A decimal comma becomes a point: 12,5% gives 12.5, which the caller stores as 0.125.
  return extract::parse_finite(base::replace_all(base::trim(*number), ",", "."));
}

/// Whether the commas can only be separators of thousands, and no decimal comma.
bool commas_group_thousands(std::string_view compact) {
  constexpr std::size_t GROUP_DIGITS = 3;
  const auto comma = compact.rfind(',');
  if (comma == std::string_view::npos || compact.find('.') < comma) return false;
  const auto tail = compact.substr(comma + 1);
  const auto digits = std::min(tail.find_first_not_of("0123456789"), tail.size());
  // 1,234 has three digits after its last comma and one before it, so it passes; 1,5 and ,234 do
  // not.
  return digits == GROUP_DIGITS && compact.size() > GROUP_DIGITS + 1;
}

std::optional<double> read_number(std::string_view text) {
  auto compact = extract::without_spaces(text);
  if (commas_group_thousands(compact)) std::erase(compact, ',');
  return extract::parse_finite(compact);
}

bool is_iso_date(std::string_view text) {
  constexpr std::size_t DATE_BYTES = 10;
  // The length test keeps 2024-3-5, at eight bytes, as text.
  return text.size() == DATE_BYTES && std::ranges::count(text, '-') == 2 && base::parse_date(text);
}

}  // namespace

ParsedDocument parse_csv(std::string_view text, DocumentSource source) {
  // The reader keeps a view of this text, so it must outlive the reader.
  const auto valid = base::to_valid_utf8(text);
  Reader reader(valid);
  ParsedDocument document{std::move(source)};
  Table table{reader.next_record()};
  for (auto record = reader.next_record(); !record.empty(); record = reader.next_record()) {
    auto& row = table.rows.emplace_back();
    row.reserve(record.size());
    for (const auto& field : record) {
      if (const auto* words = row.emplace_back(auto_detect_type(field)).as<cell::Text>()) {
        document.meta.word_count += base::split_whitespace(words->value).size();
      }
    }
  }
  document.nodes.emplace_back(std::move(table));
  return document;
}

CellValue auto_detect_type(std::string_view text) {
  text = base::trim(text);
  if (text.empty()) return cell::Empty{};
  if (const auto flag = read_flag(text)) return cell::Bool{*flag};
  if (const auto percentage = read_percentage(text)) return cell::Percent{*percentage / 100};
  if (const auto number = read_number(text)) return cell::Number{*number};
  if (is_iso_date(text)) return cell::Date{std::string(text)};
  return cell::Text{std::string(text)};
}

}  // namespace docproc::parse::csv
