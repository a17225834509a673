/*
 * Decodes, repairs, measures, cuts and maps UTF-8 text held as plain bytes. One strict decoder
 * decides what a valid character is, and validation, repair, trimming and splitting at whitespace
 * all rest on it, while the boundary functions look only at continuation bytes. ASCII takes
 * shortcuts throughout, and ICU answers for the character properties and case mappings beyond it.
 * Splitting and trimming yield views, so the caller must keep the text alive.
 */
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

namespace base {
namespace {

// Continuation bytes have the form 10xxxxxx, which neither ASCII nor a lead byte has.
bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Counts the leading ASCII bytes in steps of 32, then 8, then 1. A step that meets a high bit
// leaves the offset at its start, and the narrower loops find the exact byte. For 45 ASCII bytes
// the offset goes to 32, to 40, and then byte by byte to 45.
std::size_t ascii_prefix_size(std::string_view text) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
  // Four words are tested at once, which the compiler turns into vector instructions.
  constexpr std::size_t BLOCK_WORDS = 4;
  std::size_t at = 0;
  for (std::array<std::uint64_t, BLOCK_WORDS> block{}; at + sizeof block <= text.size();
       at += sizeof block) {
    // Copying the bytes allows a text that starts at any alignment.
    std::memcpy(block.data(), text.data() + at, sizeof block);
    if (((block[0] | block[1] | block[2] | block[3]) & HIGH_BITS) != 0) break;
  }
  for (std::uint64_t word = 0; at + sizeof word <= text.size(); at += sizeof word) {
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & HIGH_BITS) != 0) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

// Alternates between a fast run over ASCII and one decoded character, and ends at the first
// invalid sequence or at the end of the text.
std::size_t valid_prefix_size(std::string_view text) {
  std::size_t at = 0;
  while ((at += ascii_prefix_size(text.substr(at))) < text.size()) {
    const auto c = decode_char(text.substr(at));
    if (!c.valid) break;
    at += c.size;
  }
  return at;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string map_bytes(std::string_view text, char (*map)(char)) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), map);
  return out;
}

using CaseMapping = void (*)(const char*, std::uint32_t, icu::StringPiece, icu::ByteSink&,
                             icu::Edits*, UErrorCode&);

// The empty locale selects the root mappings, without the special rules of any language. When ICU
// reports an error, the text comes back unchanged.
std::string map_case(std::string_view text, CaseMapping map) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  map("", 0, icu::StringPiece(text.data(), static_cast<int>(text.size())), sink, nullptr, status);
  return U_SUCCESS(status) ? out : std::string(text);
}

}  // namespace

// Requires a text that is not empty. An invalid result has a size of at least 1, so that loops
// which skip by the size always move on.
DecodedChar decode_char(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return {lead, 1, true};
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and leads
  // above 0xF4 would exceed U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return {REPLACEMENT_CHARACTER, 1, false};

  const std::size_t size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
  unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  // Keeps the payload bits of the lead: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  char32_t value = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    // A missing byte counts as 0, which is below every allowed range. A text that ends after E2 82
    // therefore gives an invalid character of size 2.
    const unsigned byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    if (byte < low || byte > high) return {REPLACEMENT_CHARACTER, i, false};
    value = value << 6 | (byte & 0x3F);
    // Only the second byte has a special range; the later ones may be any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  return {value, size, true};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  const int tail = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  // The low byte of the shifted constant is the lead's marker: 0xC0, 0xE0 or 0xF0 for one, two or
  // three further bytes. U+20AC has two, so it becomes E2 82 AC.
  out += static_cast<char>(0xFF80 >> tail | c >> (6 * tail));
  for (int i = tail - 1; i >= 0; --i) out += static_cast<char>(0x80 | (c >> (6 * i) & 0x3F));
}

bool is_ascii(std::string_view text) {
  return ascii_prefix_size(text) == text.size();
}

bool is_valid_utf8(std::string_view text) {
  return valid_prefix_size(text) == text.size();
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  while (true) {
    const auto valid = valid_prefix_size(bytes);
    out += bytes.substr(0, valid);
    bytes.remove_prefix(valid);
    if (bytes.empty()) return out;
    append_utf8(out, REPLACEMENT_CHARACTER);
    // The valid prefix has been removed, so the rest starts with an invalid sequence, and its size
    // is exactly what one replacement character stands for.
    bytes.remove_prefix(decode_char(bytes).size);
  }
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
  // Returning here also keeps the loop below from reading past the end.
  if (offset >= text.size()) return text.size();
  while (offset > 0 && is_continuation(text[offset])) --offset;
  return offset;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t offset) {
  while (offset < text.size() && is_continuation(text[offset])) ++offset;
  return std::min(offset, text.size());
}

std::string_view cut_bytes(std::string_view text, std::size_t limit) {
  return text.substr(0, floor_char_boundary(text, limit));
}

std::string shorten(std::string_view text, std::size_t limit, std::string_view marker) {
  std::string out(cut_bytes(text, limit));
  // The marker comes on top of the limit: with a limit of 5 and the default marker, the result can
  // have 8 bytes.
  if (text.size() > limit) out += marker;
  return out;
}

std::string_view cut_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // Stepping one byte past a boundary and then on to the next boundary crosses one character: in
  // "aé" the end goes from 0 to 1 to 3.
  for (; count > 0 && end < text.size(); --count) end = ceil_char_boundary(text, end + 1);
  return text.substr(0, end);
}

std::size_t count_chars(std::string_view text) {
  // Each character has exactly one byte that is not a continuation byte. In invalid text, stray
  // continuation bytes are not counted.
  return text.size() - std::ranges::count_if(text, is_continuation);
}

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
  return c < 0x80 ? is_ascii_alpha(c) : u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_uppercase(char32_t c) {
  return c < 0x80 ? c >= 'A' && c <= 'Z' : u_isUUppercase(static_cast<UChar32>(c));
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c);
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const auto c = decode_char(text);
    if (!is_whitespace(c.value)) break;
    text.remove_prefix(c.size);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const auto last = text.substr(floor_char_boundary(text, text.size() - 1));
    const auto c = decode_char(last);
    // The size differs when stray continuation bytes follow the character. After E3 80 80 80 the
    // decoder reads a space of 3 bytes out of 4, and removing 3 from the end would cut in the
    // wrong place.
    if (c.size != last.size() || !is_whitespace(c.value)) break;
    text.remove_suffix(c.size);
  }
  return text;
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::string_view trim_any(std::string_view text, std::string_view set) {
  // When every character is in the set, the search finds nothing and the whole text is removed.
  // The next line then adds 1 to npos, which wraps to 0 and gives an empty view.
  text.remove_prefix(std::min(text.find_first_not_of(set), text.size()));
  return text.substr(0, text.find_last_not_of(set) + 1);
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

std::string_view take_line(std::string_view& text) {
  const auto end = text.find('\n');
  // A last line without a line break is taken whole, with any "\r" at its end, and leaves the text
  // empty.
  if (end == text.npos) return std::exchange(text, text.substr(text.size()));
  const auto line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return strip_suffix(line, "\r").value_or(line);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) out.push_back(take_line(text));
  return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  // An empty separator would match forever without progress, so the text then stays one piece.
  // There is always at least one piece: "a,,b" gives "a", "" and "b", and an empty text gives one
  // empty piece.
  while (!separator.empty()) {
    const auto end = text.find(separator);
    if (end == text.npos) break;
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + separator.size());
  }
  out.push_back(text);
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  // After the trim the text starts with a character that is not whitespace, so each word has at
  // least one byte and the loop advances.
  while (!(text = trim_start(text)).empty()) {
    std::size_t end = 0;
    while (end < text.size()) {
      const auto c = decode_char(text.substr(end));
      if (is_whitespace(c.value)) break;
      end += c.size;
    }
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

std::string to_lower(std::string_view text) {
  return is_ascii(text) ? to_ascii_lower(text) : map_case(text, icu::CaseMap::utf8ToLower);
}

std::string to_upper(std::string_view text) {
  return is_ascii(text) ? map_bytes(text, ascii_upper) : map_case(text, icu::CaseMap::utf8ToUpper);
}

std::string to_ascii_lower(std::string_view text) {
  return map_bytes(text, ascii_lower);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // Matches are taken from left to right without overlap: replacing "aa" in "aaa" by "b" gives
  // "ba".
  return join(split(text, from), to);
}

std::optional<std::string_view> strip_prefix(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return std::nullopt;
  return text.substr(0, text.size() - suffix.size());
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [&](auto needle) { return text.contains(needle); });
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  return std::ranges::find(choices, text) != choices.end();
}

std::string fill_template(
    std::string_view pattern,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  for (auto open = pattern.find("{{"); open != pattern.npos; open = pattern.find("{{")) {
    out += pattern.substr(0, open);
    pattern.remove_prefix(open);
    const auto close = pattern.find("}}");
    const auto* entry = std::ranges::find_if(values, [&](const auto& value) {
      // The pattern starts with "{{" here, so a closing mark is found at 2 or later and the
      // subtraction cannot wrap.
      return close != pattern.npos && value.first == pattern.substr(2, close - 2);
    });
    // For an unknown name or a missing end, only one brace is copied and the search resumes at the
    // next. In "{{{x}}" the first brace is thus kept as text, and "{{x}}" is still replaced.
    out += entry == values.end() ? "{" : entry->second;
    pattern.remove_prefix(entry == values.end() ? 1 : close + 2);
  }
  return out += pattern;
}

}  // namespace base
