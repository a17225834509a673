/*
 * Turns parsed JSON values into byte strings and field lookups, and words the errors when their
 * shape is wrong. Opening a record checks its shape once and gathers pointers to the declared
 * fields; lookups then search that short list. Those pointers refer into the opened value, which
 * must outlive the record and stay unchanged.
 */
#include "base/record.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace base {
namespace {

std::string describe(const OrderedJson& value) {
  constexpr std::size_t QUOTED_BYTES = 200;
  if (value.is_null()) return "null";
  if (value.is_object()) return "map";
  // Packed bytes stood as an array in the text, so errors call them a sequence too.
  if (value.is_array() || value.is_binary()) return "sequence";
  if (value.is_string()) {
    return "string " + json_quote(shorten(value.get_ref<const std::string&>(), QUOTED_BYTES));
  }
  const auto* kind = value.is_boolean()        ? "boolean"
                     : value.is_number_float() ? "floating point"
                                               : "integer";
  return fmt::format("{} `{}`", kind, dump(value));
}

}  // namespace

std::unexpected<std::string> invalid_type(const OrderedJson& value, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe(value), expected);
}

Result<Bytes> Bytes::decode(const OrderedJson& value) {
  if (value.is_binary()) return Bytes{{value.get_binary().begin(), value.get_binary().end()}};
  // Unpacked arrays go through the strict integer check, so an element of 256 fails instead of
  // wrapping.
  const auto bytes = TRY(base::decode<std::vector<std::uint8_t>>(value));
  return Bytes{{bytes.begin(), bytes.end()}};
}

std::string Bytes::to_json_text() const {
  std::size_t size = 2;
  // Each byte takes its digits and a comma: 7 and 200 give 2 + 2 + 4 = 8.
  for (const unsigned char byte : data) size += 2 + (byte > 9) + (byte > 99);

  std::string text(size, '[');
  char* at = text.data() + 1;
  for (const unsigned char byte : data) {
    at = std::to_chars(at, at + 3, byte).ptr;
    *at++ = ',';
  }
  // The last comma becomes the bracket: "[7,200,[" is cut to "[7,200," and ends as "[7,200]".
  // Without bytes, "[[" becomes "[]".
  if (!data.empty()) text.pop_back();
  text.back() = ']';
  return text;
}

Result<Record> Record::open(const OrderedJson& value, std::string_view type_name,
                            std::initializer_list<std::string_view> fields) {
  Record record;
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return fail("invalid length {}, expected struct {} with {} elements", value.size(), type_name,
                  fields.size());
    }
    for (const auto field : fields) {
      // The count of fields gathered so far is the next element's index.
      record.fields_.emplace_back(field, &value[record.fields_.size()]);
    }
    return record;
  }
  if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", type_name));

  for (const auto& [key, held] : value.get_ref<const OrderedJson::object_t&>()) {
    // Skipped before the duplicate check, so an undeclared key may repeat.
    if (!is_one_of(key, fields)) continue;
    if (record.find(key) != nullptr) return fail("duplicate field `{}`", key);
    record.fields_.emplace_back(key, &held);
  }
  return record;
}

const OrderedJson* Record::find(std::string_view field) const {
  const auto found = std::ranges::find(fields_, field, [](const auto& f) { return f.first; });
  return found == fields_.end() ? nullptr : found->second;
}

}  // namespace base
