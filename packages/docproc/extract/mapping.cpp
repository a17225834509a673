/*
 * Applies a mapping template to a document and gathers a JSON value for each field that is found.
 * A reader renders the plain text and collects the tables once, and the type of a field's source
 * selects the `read` overload that looks the value up. A value that was found then passes through
 * the field's transform, if it has one. Chains call back into `apply_transform` for each of their
 * steps, so the two functions recurse into each other.
 */
#include "docproc/extract/mapping.h"

#include <algorithm>

#include "base/regex.h"
#include "base/text.h"
#include "docproc/extract/amount.h"
#include "docproc/render.h"

namespace docproc::extract::mapping {
namespace {

using namespace model;
using Value = std::optional<Json>;

// An empty result means "not found", which differs from a JSON null: an empty table cell is found
// and gives null.
template <class T>
Value to_value(const std::optional<T>& found) {
  return found ? Value(std::in_place, *found) : std::nullopt;
}

/// Null when there is no such element. A negative index counts from the end.
template <class T>
const T* pick(const std::vector<T>& elements, std::int32_t index) {
  // With three elements, -1 becomes 2, while -4 becomes -1 and fails the range check below.
  const auto position = index < 0 ? std::ssize(elements) + index : index;
  return position >= 0 && position < std::ssize(elements) ? &elements[position] : nullptr;
}

Json cell_to_json(const CellValue& value) {
  // JSON has no way to write NaN or infinity, so these become 0.
  const auto number = [](double x) { return std::isfinite(x) ? Json(x) : Json(0); };
  // The generic case at the end takes the kinds of cell not named before it and passes their value
  // on unchanged.
  return value.match([&](const cell::Number& held) { return number(held.value); },
                     [&](const cell::Percent& held) { return number(held.value); },
                     [](const cell::Empty&) { return Json(); },
                     [](const auto& held) { return Json(held.value); });
}

Json row_to_json(const Row& row, const std::vector<std::string>& headers) {
  auto object = Json::object();
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Cells beyond the headers are named by their position from 0: with two headers, the third
    // cell becomes "col_2". When two columns share a header, the later cell replaces the earlier
    // one.
    object[i < headers.size() ? headers[i] : fmt::format("col_{}", i)] = cell_to_json(row[i]);
  }
  return object;
}

/// Sections inside sheets are not searched.
const Paragraph* paragraph_after(Nodes nodes, std::string_view lowered_heading) {
  // Searches depth first in document order. `lowered_heading` must be in lower case already, since
  // only the section's heading is lowered here.
  for (const auto& node : nodes) {
    const auto* section = node.as<Section>();
    if (section == nullptr) continue;
    if (base::to_lower(section->heading).contains(lowered_heading)) {
      for (const auto& child : section->children) {
        if (const auto* paragraph = child.as<Paragraph>()) return paragraph;
      }
    }
    // A matching section without a paragraph directly in it does not end the search. It goes on
    // into the subsections and then the following siblings, whose headings must match in their
    // turn.
    if (const auto* nested = paragraph_after(section->children, lowered_heading)) return nested;
  }
  return nullptr;
}

/// Reads the sources of all fields from one document.
class SourceReader {
 public:
  // Keeps a reference to the document and pointers to its tables, so the document must outlive the
  // reader and stay unchanged.
  explicit SourceReader(const ParsedDocument& document)
      : document_(document), text_(render::to_plain_text(document)) {
    // The position in this list is what the `table_index` of a source refers to.
    for_each_node<Table>(document.nodes, [&](const Table& table) { tables_.push_back(&table); });
  }

  Value read(const Pattern& source) const {
    const auto regex = base::Regex::create_timed(source.expression);
    const auto match = regex ? regex->find(text_) : std::nullopt;
    if (!match) return std::nullopt;
    for (const auto group : regex->named_groups()) {
      // With alternatives that each name a group, only some of the groups take part in a match, so
      // those that did not are passed over.
      if (match->groups[group]) return to_value(match->groups[group]);
    }
    return Json(match->text());
  }

  Value read(const TableCell& source) const {
    const auto* table = pick(tables_, source.table_index);
    // Each step passes a null on, so a bad table, row or column index ends in the same "not
    // found". Row 0 is the first row below the headers.
    const auto* row = table ? pick((*table)->rows, source.row) : nullptr;
    const auto* value = row ? pick(*row, source.col) : nullptr;
    if (value == nullptr) return std::nullopt;
    return cell_to_json(*value);
  }

  Value read(const TableRange& source) const {
    const auto* table = pick(tables_, source.table_index);
    if (table == nullptr) return std::nullopt;
    auto objects = Json::array();
    // A table with no rows left gives an empty array, which still counts as found.
    for (std::size_t i = source.skip_header ? 1 : 0; i < (*table)->rows.size(); ++i) {
      objects.push_back(row_to_json((*table)->rows[i], (*table)->headers));
    }
    return objects;
  }

  Value read(const AfterHeading& source) const {
    const auto* paragraph = paragraph_after(document_.nodes, base::to_lower(source.heading));
    if (paragraph == nullptr) return std::nullopt;
    return Json(paragraph->text);
  }

  // Both strings are escaped and so match literally. The greedy `.*` runs to the last delimiter
  // that still has text after it: with key "Total" and delimiter ":", the line "Total: EUR: 12"
  // gives "12".
  Value read(const KeyValue& source) const {
    // Holding on to the first key of a line finds the same value as trying each, in one pass.
    const auto regex = base::Regex::create(fmt::format("(?im)^(?>.*?{}).*{}(.+)$",
                                                       base::Regex::escape(source.key_pattern),
                                                       base::Regex::escape(source.delimiter)));
    const auto match = regex ? regex->find(text_) : std::nullopt;
    if (!match) return std::nullopt;
    return Json(base::trim((*match)[1]));
  }

  Value read(const Metadata& source) const {
    const auto& meta = document_.meta;
    if (source.name == "title") return to_value(meta.title);
    if (source.name == "author") return to_value(meta.author);
    if (source.name == "date") return to_value(meta.date);
    if (source.name == "language") return to_value(meta.language);
    if (source.name == "word_count") return Json(meta.word_count);
    // An unknown name is treated like metadata that is not set: the field is missing.
    return std::nullopt;
  }

 private:
  const ParsedDocument& document_;
  std::string text_;
  std::vector<const Table*> tables_;
};

/// Whether a "-" stands before the first digit, in the same word: "-$5" and "$-5", but not "- 5".
bool is_negative(std::string_view text) {
  const auto before = text.substr(0, text.find_first_of("0123456789"));
  const auto minus = before.rfind('-');
  return minus != std::string_view::npos &&
         std::ranges::none_of(base::Chars(before.substr(minus)), base::is_whitespace);
}

std::optional<double> read_currency(std::string_view text) {
  // Picking out digits and points drops the minus along with the currency sign, so the sign is
  // looked up in the original text and put back.
  const auto amount = parse_finite(digits_and(".", with_decimal_point(text)));
  return amount && is_negative(text) ? -*amount : amount;
}

/// None when the text does not convert.
Value convert(std::string_view text, const Transform& transform) {
  return transform.match(
      [&](const ToDate& wanted) -> Value {
        const auto date = base::parse_date(base::trim(text), wanted.format);
        if (!date) return std::nullopt;
        return Json(base::format_date(*date));
      },
      [&](const ToNumber&) {
        return to_value(parse_finite(without_grouping(with_decimal_point(text))));
      },
      [&](const ToCurrency&) { return to_value(read_currency(text)); },
      [&](const Trim&) -> Value { return Json(base::trim(text)); },
      [&](const Replace& replace) -> Value { return Json(replace.apply(text)); },
      [&](const Chain& chain) -> Value {
        Json value = text;
        // Each step works on the result of the one before. A step that fails passes its input on,
        // so the chain as a whole always gives a value.
        for (const auto& step : chain.steps) value = apply_transform(std::move(value), step);
        return value;
      });
}

}  // namespace

MappingResult apply_template(const ParsedDocument& document, const MappingTemplate& mapping) {
  const SourceReader reader(document);
  MappingResult result;
  double required = 0;
  double found = 0;
  for (const auto& field : mapping.fields) {
    if (field.required) ++required;
    auto value = field.source.match([&](const auto& source) { return reader.read(source); });
    if (!value) {
      // A missing field gets no entry in `fields`, not even a null.
      result.missing_fields.push_back(field.key);
      continue;
    }
    // Counted before the transform runs, so a transform that cannot convert the value does not
    // lower the confidence.
    if (field.required) ++found;
    // When several mappings share a key, the last one that finds a value wins.
    result.fields[field.key] =
        field.transform ? apply_transform(std::move(*value), *field.transform) : std::move(*value);
  }
  // Two of three required fields give about 0.67. Without the check, a template that requires
  // nothing would divide 0 by 0.
  if (required > 0) result.confidence = found / required;
  return result;
}

Json apply_transform(Json value, const Transform& transform) {
  const auto text = base::as_string(value);
  auto converted = text ? convert(*text, transform) : std::nullopt;
  // Both branches name existing objects, so the chosen one is moved out rather than copied.
  return std::move(converted ? *converted : value);
}

}  // namespace docproc::extract::mapping
