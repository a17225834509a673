/*
 * Estimates tokens from the number of characters in four classes. `add` accumulates the counts and
 * `tokens` weighs them at the end, so a text added in pieces is rounded once.
 */
#include "docproc/chunk/tokenizer.h"

#include <algorithm>

#include "base/text.h"

namespace docproc::chunk::tokenizer {
namespace {

/// Chinese characters, kana and Hangul.
bool is_wide(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_cyrillic(char32_t c) {
  return c >= 0x0400 && c <= 0x052F;
}

}  // namespace

std::uint64_t count_tokens(std::string_view text) {
  return TokenCounter().add(text).tokens();
}

TokenCounter& TokenCounter::add(std::string_view text) {
  // One byte is one character here, which spares the decoding.
  if (base::is_ascii(text)) {
    ascii_ += text.size();
    return *this;
  }
  for (const char32_t c : base::Chars(text)) {
    ++(c < 0x80 ? ascii_ : is_cyrillic(c) ? cyrillic_ : is_wide(c) ? wide_ : other_);
  }
  return *this;
}

std::uint64_t TokenCounter::tokens() const {
  if (wide_ + cyrillic_ + other_ + ascii_ == 0) return 0;
  // "abc" alone costs 1, as 3 / 4 rounds to 0; added twice, it is 6 / 4 = 1.
  return std::max<std::uint64_t>(1, wide_ + cyrillic_ / 2 + other_ / 3 + ascii_ / 4);
}

}  // namespace docproc::chunk::tokenizer
