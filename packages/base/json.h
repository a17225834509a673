#pragma once

/// JSON text in and out, and lenient lookups for input in which any type may stand anywhere.
/// Use these in place of the library's `parse`, `dump`, `at`, `value` and `get`, which throw.
/// For input that must have an exact shape, see record.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_fwd.h"
#include "base/result.h"

namespace base {

inline constexpr std::size_t MAX_JSON_DEPTH = 127;

/// Of repeated keys, the last holds.
Result<Json> parse_json(std::string_view text);

/// Compact text; invalid UTF-8 is replaced.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);
std::string dump(std::span<const Json> array);
inline std::string dump(const std::vector<Json>& array) {
  return dump(std::span(array));
}
/// Indented by two spaces.
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);
/// `text` as a JSON string, with its quotes.
std::string json_quote(std::string_view text);
/// The same, appended to `out`. Printable ASCII is copied as it stands, without the library.
void append_json_quote(std::string_view text, std::string& out);

Json to_sorted(const OrderedJson& value);
OrderedJson to_ordered(const Json& value);

/// The value, or JSON null for none.
template <class J = Json, class T>
J or_null(const std::optional<T>& value) {
  return value ? J(*value) : J();
}

/// Null when `object` is no object or lacks the key.
const Json* find_member(const Json& object, std::string_view key);
Json* find_member(Json& object, std::string_view key);
/// JSON null when `object` is no object or lacks the key.
const Json& member(const Json& object, std::string_view key);

/// The value when it has that type. 2.0, "2" and -1 are no unsigned integers; every number is a
/// double. Views point into `value`.
std::optional<std::string_view> as_string(const Json& value);
std::optional<bool> as_bool(const Json& value);
std::optional<std::uint64_t> as_u64(const Json& value);
std::optional<std::int64_t> as_i64(const Json& value);
std::optional<double> as_double(const Json& value);
/// Empty when `value` is no array.
std::span<const Json> as_array(const Json& value);

/// The same for a member of an object.
std::optional<std::string_view> get_string(const Json& object, std::string_view key);
std::optional<bool> get_bool(const Json& object, std::string_view key);
std::optional<std::uint64_t> get_u64(const Json& object, std::string_view key);
std::optional<std::int64_t> get_i64(const Json& object, std::string_view key);
std::optional<double> get_double(const Json& object, std::string_view key);
std::span<const Json> get_array(const Json& object, std::string_view key);
/// The string under the first of `keys` that holds one.
std::optional<std::string_view> first_string(const Json& object,
                                             std::initializer_list<std::string_view> keys);
/// A copy of the string under `key`, or of `fallback`.
std::string string_or(const Json& object, std::string_view key, std::string_view fallback = "");
/// The strings of the array under `key`; its other elements are passed over.
std::vector<std::string> get_strings(const Json& object, std::string_view key);

}  // namespace base
