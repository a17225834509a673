/*
 * Writes JSON trees as text, converts them between the sorted and the ordered kind, and reads
 * values out of them without throwing on a wrong type. The `get_` lookups go through `member`,
 * which turns a miss into JSON null, and then through an `as_` function, which tests the type. A
 * missing key and a value of the wrong type therefore give the same empty result.
 */
#include "base/json.h"

namespace base {
namespace {

template <class J>
std::string dump_with_indent(const J& value, int indent) {
  // An indent of -1 gives one line. `false` leaves valid characters beyond ASCII unescaped, and
  // `replace` puts U+FFFD for invalid UTF-8, where the library's default would throw.
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

/// Copies a tree into the other kind. Packed bytes become the numbers that they stand for.
template <class To, class From>
To convert(const From& value) {
  // The library counts bytes as unstructured, so the next line would keep them as bytes. Here 1
  // and 255 become [1,255].
  if (value.is_binary()) return To(std::vector<std::uint8_t>(value.get_binary()));
  if (!value.is_structured()) return To(value);

  auto out = value.is_array() ? To::array() : To::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (value.is_array()) {
      out.push_back(convert<To>(*it));
    } else if constexpr (std::is_same_v<To, OrderedJson>) {
      // The keys are unique, and a lookup in an ordered object is linear.
      out.template get_ref<OrderedJson::object_t&>().emplace_back(it.key(), convert<To>(*it));
    } else {
      out[it.key()] = convert<To>(*it);
    }
  }
  return out;
}

}  // namespace

std::string dump(const Json& value) {
  return dump_with_indent(value, -1);
}

std::string dump(const OrderedJson& value) {
  return dump_with_indent(value, -1);
}

std::string dump(std::span<const Json> array) {
  std::string out = "[";
  for (const auto& element : array) {
    // Until an element is written, `out` is just the bracket, so the first one gets no comma. An
    // empty span gives "[]".
    if (out.size() > 1) out += ',';
    out += dump(element);
  }
  out += ']';
  return out;
}

std::string dump_pretty(const Json& value) {
  return dump_with_indent(value, 2);
}

std::string dump_pretty(const OrderedJson& value) {
  return dump_with_indent(value, 2);
}

std::string json_quote(std::string_view text) {
  std::string out;
  append_json_quote(text, out);
  return out;
}

void append_json_quote(std::string_view text, std::string& out) {
  // What the library writes unescaped: it escapes only controls, the quote and the backslash, and
  // checks (or replaces) bytes from 0x80.
  const bool plain = std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += dump(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

Json to_sorted(const OrderedJson& value) {
  return convert<Json>(value);
}

OrderedJson to_ordered(const Json& value) {
  return convert<OrderedJson>(value);
}

const Json* find_member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  // The library's `find` gives `end()` for a scalar or an array, so these yield null too.
  return found == object.end() ? nullptr : &*found;
}

Json* find_member(Json& object, std::string_view key) {
  // `as_const` selects the const overload; without it this would call itself forever. The caller's
  // object is mutable, so the cast is allowed.
  return const_cast<Json*>(find_member(std::as_const(object), key));
}

const Json& member(const Json& object, std::string_view key) {
  // Static, so that a reference to it stays valid after the return.
  static const Json null;
  const auto* found = find_member(object, key);
  return found != nullptr ? *found : null;
}

std::optional<std::string_view> as_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // Taken by reference, because a view of a copy would dangle.
  return value.get_ref<const std::string&>();
}

std::optional<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::uint64_t> as_u64(const Json& value) {
  // Signed storage passes when it is not negative. The -1 stands in for whatever `as_i64` refuses,
  // so 2.0 and "2" fail the same test as a real -1.
  if (!value.is_number_unsigned() && as_i64(value).value_or(-1) < 0) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<std::int64_t> as_i64(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // Unsigned numbers count as integers too, and 9223372036854775808 is one more than an `int64_t`
  // can hold.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return value.get<std::int64_t>();
}

std::optional<double> as_double(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::span<const Json> as_array(const Json& value) {
  if (!value.is_array()) return {};
  return value.get_ref<const Json::array_t&>();
}

std::optional<std::string_view> get_string(const Json& object, std::string_view key) {
  return as_string(member(object, key));
}

std::optional<bool> get_bool(const Json& object, std::string_view key) {
  return as_bool(member(object, key));
}

std::optional<std::uint64_t> get_u64(const Json& object, std::string_view key) {
  return as_u64(member(object, key));
}

std::optional<std::int64_t> get_i64(const Json& object, std::string_view key) {
  return as_i64(member(object, key));
}

std::optional<double> get_double(const Json& object, std::string_view key) {
  return as_double(member(object, key));
}

std::span<const Json> get_array(const Json& object, std::string_view key) {
  return as_array(member(object, key));
}

std::optional<std::string_view> first_string(const Json& object,
                                             std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    // A value of another type is passed over like a missing key, but an empty string is taken.
    if (const auto text = get_string(object, key)) return text;
  }
  return std::nullopt;
}

std::string string_or(const Json& object, std::string_view key, std::string_view fallback) {
  return std::string(get_string(object, key).value_or(fallback));
}

std::vector<std::string> get_strings(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& element : get_array(object, key)) {
    if (const auto text = as_string(element)) out.emplace_back(*text);
  }
  return out;
}

}  // namespace base
