#pragma once

/// UTF-8 text. Lengths and offsets are bytes unless a name says `chars`, which are code points.
/// Nothing here depends on the locale, and views point into the argument.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct DecodedChar {
  char32_t value;  ///< U+FFFD when not `valid`
  std::size_t size;
  bool valid;
};

/// The first character of a text that is not empty, or its maximal invalid subpart.
DecodedChar decode_char(std::string_view text);
void append_utf8(std::string& out, char32_t c);

bool is_ascii(std::string_view text);
bool is_valid_utf8(std::string_view text);
/// `bytes` with one U+FFFD in place of each maximal invalid subpart.
std::string to_valid_utf8(std::string_view bytes);

/// The code points of a text: `for (const char32_t c : Chars(text))`.
class Chars {
 public:
  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = char32_t;

    Iterator() = default;
    explicit Iterator(std::string_view rest) : rest_(rest) {}
    char32_t operator*() const { return current().value; }
    Iterator& operator++() {
      rest_.remove_prefix(current().size);
      return *this;
    }
    Iterator operator++(int) {
      const auto before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return rest_.size() == other.rest_.size(); }

   private:
    DecodedChar current() const {
      const auto lead = static_cast<unsigned char>(rest_.front());
      return lead < 0x80 ? DecodedChar{lead, 1, true} : decode_char(rest_);
    }
    std::string_view rest_;
  };

  explicit Chars(std::string_view text) : text_(text) {}
  Iterator begin() const { return Iterator(text_); }
  Iterator end() const { return {}; }

 private:
  std::string_view text_;
};

/// The last character boundary at or before `offset`.
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);
/// The first character boundary at or after `offset`.
std::size_t ceil_char_boundary(std::string_view text, std::size_t offset);
/// The longest beginning of at most `limit` bytes that splits no character.
std::string_view cut_bytes(std::string_view text, std::size_t limit);
/// `text` when it fits into `limit` bytes; otherwise its cut, followed by `marker`.
std::string shorten(std::string_view text, std::size_t limit, std::string_view marker = "...");
std::string_view cut_chars(std::string_view text, std::size_t count);
std::size_t count_chars(std::string_view text);

/// The Unicode properties White_Space, Alphabetic, Uppercase and Lowercase, and category N.
bool is_whitespace(char32_t c);
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);

constexpr bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char32_t c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
/// `text` without any of the ASCII characters of `set` at either end.
std::string_view trim_any(std::string_view text, std::string_view set);
bool is_blank(std::string_view text);

/// The lines, ended by "\n" or "\r\n". A final line break starts no further line.
std::vector<std::string_view> lines(std::string_view text);
/// Takes the first of those lines off a text that is not empty.
std::string_view take_line(std::string_view& text);
/// The pieces between separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);
std::vector<std::string_view> split_whitespace(std::string_view text);

template <class Texts>
std::string join(const Texts& texts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += separator;
    out += text;
    first = false;
  }
  return out;
}

/// The full Unicode case mappings ("ß" becomes "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
std::string to_ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

/// `text` with each occurrence of `from` replaced. An empty `from` changes nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::optional<std::string_view> strip_prefix(std::string_view text, std::string_view prefix);
std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix);
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);
bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices);

/// `pattern` with each "{{name}}" replaced by its value. Values are not scanned again.
std::string fill_template(
    std::string_view pattern,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace base
