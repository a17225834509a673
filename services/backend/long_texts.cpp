#include "services/backend/long_texts.h"

#include <array>
#include <charconv>
#include <cstring>

#include "base/text.h"

namespace velmar_services {
namespace {

/// Shorter texts cost the library less than their stand-ins cost here.
constexpr std::size_t MIN_LITERAL_BYTES = 128;
/// A stand-in is a NUL and a number. A request that holds an escaped NUL anywhere keeps its texts.
constexpr std::string_view NUL_ESCAPE = "\\u0000";
constexpr std::string_view SIMPLE_ESCAPES = "\"\\/bfnrt";

struct Literal {
  /// Just behind the closing quote; npos when there is none.
  std::size_t end = std::string_view::npos;
  /// The library would read it without complaint, and it holds more than white space.
  bool usable = false;
};

bool is_hex(std::string_view digits) {
  return digits.size() == 4 && std::ranges::all_of(digits, [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

enum Kind : std::uint8_t { Visible, Space, Quote, Backslash, Control, Wide };

constexpr std::array<Kind, 256> KINDS = [] {
  std::array<Kind, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    kinds[c] = c < 0x20 ? Control : c >= 0x80 ? Wide : c == ' ' || c == 0x7F ? Space : Visible;
  }
  kinds['"'] = Quote;
  kinds['\\'] = Backslash;
  return kinds;
}();

constexpr std::uint64_t EACH_BYTE = 0x0101010101010101;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;

/// Whether one of the eight bytes is below `limit`, which is at most 0x80.
constexpr bool has_below(std::uint64_t bytes, std::uint8_t limit) {
  return ((bytes - EACH_BYTE * limit) & ~bytes & HIGH_BITS) != 0;
}

constexpr bool has_byte(std::uint64_t bytes, char wanted) {
  return has_below(bytes ^ (EACH_BYTE * static_cast<unsigned char>(wanted)), 1);
}

/// Whether the eight bytes at `at` are all Visible or Space: no quote, escape, control or wide one.
bool eight_plain(std::string_view text, std::size_t at) {
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, text.data() + at, sizeof bytes);
  return (bytes & HIGH_BITS) == 0 && !has_below(bytes, 0x20) && !has_byte(bytes, '"') &&
         !has_byte(bytes, '\\');
}

/// The string literal whose opening quote is at `start`. Escapes that the library checks further
/// (surrogates) make it unusable. An escape is not counted as visible: `\u` may be white space.
Literal scan_literal(std::string_view text, std::size_t start) {
  bool plain = true;
  bool visible = false;
  bool wide = false;
  for (std::size_t i = start + 1; i < text.size();) {
    // Long texts are mostly plain, which changes nothing once a visible character was seen.
    while (visible && i + 8 <= text.size() && eight_plain(text, i)) i += 8;
    if (i >= text.size()) break;
    switch (KINDS[static_cast<unsigned char>(text[i])]) {
      case Visible: visible = true; break;
      case Space: break;
      case Control: plain = false; break;
      case Wide: wide = true; break;
      case Quote: {
        const auto inside = text.substr(start + 1, i - start - 1);
        return {i + 1, plain && visible && (!wide || base::is_valid_utf8(inside))};
      }
      case Backslash: {
        const auto escaped = i + 1 < text.size() ? text[i + 1] : '\0';
        const auto digits = text.substr(i + 2, 4);
        if (escaped == 'u' && is_hex(digits)) {
          const auto code = std::stoul(std::string(digits), nullptr, 16);
          if (code >= 0xD800 && code <= 0xDFFF) plain = false;
          i += 4;
        } else if (escaped == '\0' || !SIMPLE_ESCAPES.contains(escaped)) {
          plain = false;
        }
        ++i;
        break;
      }
    }
    ++i;
  }
  return {};
}

/// A name of a member is kept: the tree would have a stand-in in its place.
bool is_name(std::string_view text, std::size_t end) {
  const auto next = text.find_first_not_of(" \t\r\n", end);
  return next != std::string_view::npos && text[next] == ':';
}

std::string_view inside_quotes(std::string_view literal) {
  return literal.substr(1, literal.size() - 2);
}

}  // namespace

LongTexts LongTexts::set_aside(std::string_view text) {
  LongTexts texts;
  texts.whole_ = text;
  if (text.contains(NUL_ESCAPE)) return texts;
  std::size_t copied = 0;
  for (auto at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
    const auto literal = scan_literal(text, at);
    if (literal.end == std::string_view::npos) break;
    if (literal.usable && literal.end - at >= MIN_LITERAL_BYTES && !is_name(text, literal.end)) {
      texts.rest_.append(text, copied, at - copied);
      texts.rest_ += fmt::format("\"{}{}\"", NUL_ESCAPE, texts.literals_.size());
      texts.literals_.push_back(text.substr(at, literal.end - at));
      texts.literal_bytes_ += literal.end - at;
      copied = literal.end;
    }
    at = literal.end;
  }
  texts.rest_.append(text, copied);
  return texts;
}

std::optional<std::size_t> LongTexts::index_of(const Json& value) const {
  const auto text = base::as_string(value);
  if (!text || text->size() < 2 || text->front() != '\0') return std::nullopt;
  std::size_t index = 0;
  const auto* end = text->data() + text->size();
  const auto [last, error] = std::from_chars(text->data() + 1, end, index);
  if (error != std::errc() || last != end || index >= literals_.size()) return std::nullopt;
  return index;
}

bool LongTexts::holds(const Json& value) const {
  return index_of(value).has_value();
}

std::string LongTexts::literal_of(const Json& text) const {
  const auto index = index_of(text);
  return index ? std::string(literals_[*index]) : base::dump(text);
}

void LongTexts::append_literal(const Json& value, std::string& out) const {
  if (const auto index = index_of(value)) {
    out += literals_[*index];
  } else if (const auto text = base::as_string(value)) {
    base::append_json_quote(*text, out);
  } else {
    out += base::dump(value);
  }
}

Json LongTexts::join(std::span<const Json* const> texts, std::string_view separator) {
  if (std::ranges::none_of(texts, [&](const Json* text) { return holds(*text); })) {
    std::vector<std::string_view> parts;
    for (const auto* text : texts) parts.push_back(base::as_string(*text).value_or(""));
    return base::join(parts, separator);
  }
  std::vector<std::string> parts;
  for (const auto* text : texts) parts.emplace_back(inside_quotes(literal_of(*text)));
  const auto escaped_separator = base::dump(Json(separator));
  const auto& made =
      made_.emplace_back('"' + base::join(parts, inside_quotes(escaped_separator)) + '"');
  literals_.push_back(made);
  literal_bytes_ += made.size();
  return fmt::format("{}{}", '\0', literals_.size() - 1);
}

std::string LongTexts::dump(const Json& value) const {
  if (literals_.empty()) return base::dump(value);
  std::string out;
  out.reserve(literal_bytes_ + rest_.size());
  write(value, out);
  return out;
}

void LongTexts::write(const Json& value, std::string& out) const {
  if (value.is_object()) {
    out += '{';
    for (const auto& [name, member] : value.items()) {
      if (out.back() != '{') out += ',';
      base::append_json_quote(name, out);
      out += ':';
      write(member, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (const auto& element : value) {
      if (out.back() != '[') out += ',';
      write(element, out);
    }
    out += ']';
  } else {
    append_literal(value, out);
  }
}

}  // namespace velmar_services
