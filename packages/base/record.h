#pragma once

/// Strict reading of JSON into declared records. Nothing is coerced: a wrong type, a missing key
/// or a repeated key is a failure that says which. A record type offers
///
///     static Result<Point> decode(const OrderedJson& value) {
///       const auto record = TRY(base::Record::open(value, "Point", {"x", "label"}));
///       Point point;
///       TRY(record.read("x", point.x));
///       TRY(record.read("label", point.label));
///       return point;
///     }

#include <concepts>
#include <functional>
#include <limits>
#include <map>

#include "base/json.h"

namespace base {

template <class T, template <class...> class Template>
inline constexpr bool is_instance = false;
template <template <class...> class Template, class... Args>
inline constexpr bool is_instance<Template<Args...>, Template> = true;
template <class T>
inline constexpr bool is_optional = is_instance<T, std::optional>;

/// Parses into a tree that keeps the order of keys and repeated keys. An array of bytes under the
/// top-level key `bytes_key` is held packed, for `decode<Bytes>`.
Result<OrderedJson> parse_record_json(std::string_view text,
                                      std::optional<std::string_view> bytes_key = std::nullopt);
/// The same for a root array, whose elements go to `element` one at a time, in order, each as soon
/// as it is whole: no more than one element's tree is held. A root that is no array is given back,
/// an object without its members.
Result<std::optional<OrderedJson>> parse_record_elements(
    std::string_view text, const std::function<void(OrderedJson)>& element);

/// Bytes that travel as an array of numbers from 0 to 255.
struct Bytes {
  static Result<Bytes> decode(const OrderedJson& value);
  std::string to_json_text() const;

  std::string data;
};

/// "invalid type: <what `value` is>, expected <expected>"
std::unexpected<std::string> invalid_type(const OrderedJson& value, std::string_view expected);

/// Reads `value` as a `T`: a text, flag, number, `Json`, a record type, or an optional, vector or
/// text-keyed map of these.
template <class T>
Result<T> decode(const OrderedJson& value);

template <class T>
Result<T> decode_text(std::string_view text) {
  return decode<T>(TRY(parse_record_json(text)));
}

/// `decode_text<std::vector<T>>`, with the same results, that holds the tree of one element at a
/// time: a long array takes little more memory than what it decodes to.
template <class T>
Result<std::vector<T>> decode_array_text(std::string_view text) {
  std::vector<T> decoded;
  std::optional<std::string> failed;
  const auto root = TRY(parse_record_elements(text, [&](OrderedJson element) {
    if (failed) return;
    if (auto one = decode<T>(element)) {
      decoded.push_back(std::move(*one));
    } else {
      failed = std::move(one.error());
    }
  }));
  if (root) return invalid_type(*root, "a sequence");
  if (failed) return std::unexpected(std::move(*failed));
  return decoded;
}

/// The fields of one record, given as an object or as an array in declared order. Unknown keys
/// are ignored. It points into the value that it was opened on.
class Record {
 public:
  static Result<Record> open(const OrderedJson& value, std::string_view type_name,
                             std::initializer_list<std::string_view> fields);

  /// Null when the field is absent.
  const OrderedJson* find(std::string_view field) const;

  /// A field that must be there, unless `T` is an optional.
  template <class T>
  Result<> read(std::string_view field, T& out) const {
    if (find(field) == nullptr && !is_optional<T>) {
      return fail("missing field `{}`", field);
    }
    return read_if_present(field, out);
  }

  /// Leaves `out` as it is when the field is absent.
  template <class T>
  Result<> read_if_present(std::string_view field, T& out) const {
    if (const auto* value = find(field)) out = TRY(decode<T>(*value));
    return {};
  }

 private:
  std::vector<std::pair<std::string_view, const OrderedJson*>> fields_;
};

namespace detail {

template <std::integral T>
Result<T> decode_integer(const OrderedJson& value) {
  const auto name = fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
  if (!value.is_number_integer()) return invalid_type(value, name);
  const bool fits = value.is_number_unsigned() ? std::in_range<T>(value.get<std::uint64_t>())
                                               : std::in_range<T>(value.get<std::int64_t>());
  if (!fits) return fail("invalid value: integer `{}`, expected {}", dump(value), name);
  return value.get<T>();
}

}  // namespace detail

template <class T>
Result<T> decode(const OrderedJson& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return Result<T>(std::in_place, to_sorted(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<T>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<T>();
  } else if constexpr (std::integral<T>) {
    return detail::decode_integer<T>(value);
  } else if constexpr (std::floating_point<T>) {
    if (!value.is_number()) return invalid_type(value, "a number");
    return value.get<T>();
  } else if constexpr (is_optional<T>) {
    if (value.is_null()) return T();
    return T(std::in_place, TRY(decode<typename T::value_type>(value)));
  } else if constexpr (is_instance<T, std::vector>) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    T out;
    for (const auto& element : value) out.push_back(TRY(decode<typename T::value_type>(element)));
    return out;
  } else if constexpr (is_instance<T, std::map>) {
    if (!value.is_object()) return invalid_type(value, "a map");
    T out;
    for (const auto& [key, held] : value.get_ref<const OrderedJson::object_t&>()) {
      out.insert_or_assign(key, TRY(decode<typename T::mapped_type>(held)));
    }
    return out;
  } else {
    return T::decode(value);
  }
}

}  // namespace base
