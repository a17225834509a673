/*
 * Reads mapping templates from JSON and writes them back. Both ways in lead to one decoder, which
 * descends from the template through its fields to their sources and transforms, and the first
 * error ends the reading and is passed up. Sources and transforms are variants tagged with a name,
 * and the same two name tables serve decoding and encoding. Whether the JSON came as text or as a
 * value matters only for the shape allowed for a variant's record.
 */
#include "docproc/extract/mapping_template.h"

#include <algorithm>
#include <array>

#include "docproc/extract/tagged.h"

namespace docproc::extract::mapping {
namespace {

using Names = std::array<std::string_view, 6>;
// The order must be that of the alternatives in `FieldSource`, because `encode` looks the name up
// by the variant's index: `TableCell` is 1 in both. A name out of place would be written for the
// wrong kind of source.
constexpr Names SOURCES{"Pattern",      "TableCell", "TableRange",
                        "AfterHeading", "KeyValue",  "Metadata"};
// Tied in the same way to the order of the alternatives in `Transform`, where `Replace` is 4.
constexpr Names TRANSFORMS{"ToDate", "ToNumber", "ToCurrency", "Trim", "Replace", "Chain"};

// Returns the common `FieldSource`, so that `decode_source` can pass the result straight on.
// Negative indexes are accepted, as they count from the end when the cell is read.
Result<FieldSource> decode_table_cell(const OrderedJson& value) {
  const auto record = TRY(
      base::Record::open(value, "variant FieldSource::TableCell", {"table_index", "row", "col"}));
  TableCell out;
  TRY(record.read("table_index", out.table_index));
  TRY(record.read("row", out.row));
  TRY(record.read("col", out.col));
  return out;
}

Result<FieldSource> decode_table_range(const OrderedJson& value) {
  const auto record = TRY(
      base::Record::open(value, "variant FieldSource::TableRange", {"table_index", "skip_header"}));
  TableRange out;
  TRY(record.read("table_index", out.table_index));
  TRY(record.read("skip_header", out.skip_header));
  return out;
}

// Both strings are stored as they come. They are escaped only when the field is read from a
// document.
Result<FieldSource> decode_key_value(const OrderedJson& value) {
  const auto record =
      TRY(base::Record::open(value, "variant FieldSource::KeyValue", {"key_pattern", "delimiter"}));
  KeyValue out;
  TRY(record.read("key_pattern", out.key_pattern));
  TRY(record.read("delimiter", out.delimiter));
  return out;
}

/// Only text may give the record of a variant as an array.
enum class Origin { Text, Value };

class Decoder {
 public:
  explicit Decoder(Origin origin) : origin_(origin) {}

  Result<MappingTemplate> decode_template(const OrderedJson& value) const {
    const auto record =
        TRY(base::Record::open(value, "MappingTemplate", {"name", "doc_type", "fields"}));
    MappingTemplate out;
    TRY(record.read("name", out.name));
    TRY(record.read("doc_type", out.doc_type));
    const auto* fields = TRY(require(record, "fields"));
    // The list is decoded by hand because its elements depend on `origin_`. An empty list is
    // accepted, while one bad field rejects the whole template.
    if (!fields->is_array()) return base::invalid_type(*fields, "a sequence");
    for (const auto& field : *fields) out.fields.push_back(TRY(decode_field(field)));
    return out;
  }

 private:
  // On success the pointer is never null, so callers dereference it without a check.
  static Result<const OrderedJson*> require(const base::Record& record, std::string_view field) {
    if (const auto* value = record.find(field)) return value;
    return fail("missing field `{}`", field);
  }

  static Result<std::string> text_payload(const Tagged& variant) {
    return base::decode<std::string>(*TRY(variant.payload()));
  }

  Result<const OrderedJson*> record_payload(const Tagged& variant) const {
    const auto* payload = TRY(variant.payload());
    // Concerns only variants whose payload is a record; the steps of a `Chain` are an array from
    // either origin. For text the payload goes on unchecked here, and the record's own decoder
    // judges its shape.
    if (origin_ == Origin::Value && !payload->is_object()) {
      return base::invalid_type(*payload, "struct variant");
    }
    return payload;
  }

  Result<FieldMapping> decode_field(const OrderedJson& value) const {
    const auto record =
        TRY(base::Record::open(value, "FieldMapping", {"key", "source", "transform", "required"}));
    FieldMapping out;
    TRY(record.read("key", out.key));
    const auto* source = TRY(require(record, "source"));
    out.source = TRY(decode_source(*source));
    // An absent transform and a null one mean the same. `encode` writes null for a field without a
    // transform, so this is needed to read saved templates.
    if (const auto* transform = record.find("transform"); transform && !transform->is_null()) {
      out.transform = TRY(decode_transform(*transform));
    }
    TRY(record.read("required", out.required));
    return out;
  }

  Result<FieldSource> decode_source(const OrderedJson& value) const {
    const auto variant = TRY(Tagged::open(value, SOURCES));
    const auto name = variant.name();
    // The variants that hold a record are dealt with first, since `text_payload` below would
    // reject their payload.
    if (name == "TableCell") return decode_table_cell(*TRY(record_payload(variant)));
    if (name == "TableRange") return decode_table_range(*TRY(record_payload(variant)));
    if (name == "KeyValue") return decode_key_value(*TRY(record_payload(variant)));

    const auto text = TRY(text_payload(variant));
    if (name == "Pattern") return Pattern{text};
    if (name == "AfterHeading") return AfterHeading{text};
    // `Tagged::open` is given the known names, so what remains here is "Metadata". A new name in
    // `SOURCES` needs its own branch above, or it would be read as this one.
    return Metadata{text};
  }

  Result<Transform> decode_transform(const OrderedJson& value) const {
    const auto variant = TRY(Tagged::open(value, TRANSFORMS));
    const auto name = variant.name();
    if (name == "ToDate") return ToDate{TRY(text_payload(variant))};
    if (name == "Replace") return Replace::decode(*TRY(record_payload(variant)));
    if (name == "Chain") return decode_chain(*TRY(variant.payload()));

    // The three transforms left take no parameters, so a payload is an error for each of them.
    // `Trim` is what remains after the two tests below.
    TRY(variant.expect_no_payload());
    if (name == "ToNumber") return ToNumber{};
    if (name == "ToCurrency") return ToCurrency{};
    return Trim{};
  }

  Result<Transform> decode_chain(const OrderedJson& steps) const {
    if (!steps.is_array()) return base::invalid_type(steps, "a sequence");
    Chain chain;
    // Steps may be chains themselves, so this recurses as deep as the JSON nests.
    for (const auto& step : steps) chain.steps.push_back(TRY(decode_transform(step)));
    return chain;
  }

  Origin origin_;
};

// Counts nested arrays and objects, not plain values: `[[1]]` is deeper than 1 level but not
// deeper than 2. The descent stops once the levels are used up, so its own recursion is bounded as
// well.
bool nests_deeper_than(const Json& value, std::size_t levels) {
  if (!value.is_structured()) return false;
  return levels == 0 || std::any_of(value.begin(), value.end(), [&](const Json& held) {
           return nests_deeper_than(held, levels - 1);
         });
}

OrderedJson encode(const FieldSource& source) {
  // Variants with a single text are written as that text, the others as an object with the field
  // names that the decoders above expect.
  auto payload = source.match(
      [](const Pattern& pattern) { return OrderedJson(pattern.expression); },
      [](const TableCell& cell) {
        return OrderedJson{{"table_index", cell.table_index}, {"row", cell.row}, {"col", cell.col}};
      },
      [](const TableRange& range) {
        return OrderedJson{{"table_index", range.table_index}, {"skip_header", range.skip_header}};
      },
      [](const AfterHeading& after) { return OrderedJson(after.heading); },
      [](const KeyValue& line) {
        return OrderedJson{{"key_pattern", line.key_pattern}, {"delimiter", line.delimiter}};
      },
      [](const Metadata& item) { return OrderedJson(item.name); });
  return tagged(SOURCES[source.index()], std::move(payload));
}

OrderedJson encode(const Transform& transform) {
  const auto name = TRANSFORMS[transform.index()];
  if (const auto* date = transform.as<ToDate>()) return tagged(name, date->format);
  if (const auto* replace = transform.as<Replace>()) return tagged(name, replace->encode());
  if (const auto* chain = transform.as<Chain>()) {
    auto steps = OrderedJson::array();
    for (const auto& step : chain->steps) steps.push_back(encode(step));
    return tagged(name, std::move(steps));
  }
  // The transforms without parameters are written as their bare name, which matches
  // `expect_no_payload` on reading.
  return name;
}

OrderedJson encode(const FieldMapping& field) {
  return {{"key", field.key},
          {"source", encode(field.source)},
          {"transform", field.transform ? encode(*field.transform) : OrderedJson()},
          {"required", field.required}};
}

}  // namespace

Result<MappingTemplate> MappingTemplate::from_json_value(const Json& value) {
  // The same bound as for text, so that whatever is read here can be saved and loaded again.
  if (nests_deeper_than(value, base::MAX_JSON_DEPTH)) return fail("recursion limit exceeded");
  // The decoder works on ordered JSON, hence the conversion. The temporary lives until the end of
  // this statement, which is enough because the template holds its own strings.
  return Decoder(Origin::Value).decode_template(base::to_ordered(value));
}

Result<MappingTemplate> MappingTemplate::from_json_text(std::string_view text) {
  const auto value = TRY(base::parse_record_json(text));
  return Decoder(Origin::Text).decode_template(value);
}

std::string MappingTemplate::to_json_pretty() const {
  auto encoded = OrderedJson::array();
  for (const auto& field : fields) encoded.push_back(encode(field));
  // Ordered JSON keeps the keys in the order given here. An unset `doc_type` is written as null
  // rather than left out.
  return base::dump_pretty(OrderedJson{{"name", name},
                                       {"doc_type", base::or_null<OrderedJson>(doc_type)},
                                       {"fields", std::move(encoded)}});
}

}  // namespace docproc::extract::mapping
