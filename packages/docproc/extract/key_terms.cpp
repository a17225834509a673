/*
 * Ranks the capitalised words of a text by how often they occur. One pass cuts the text into words
 * and counts the candidates, which are then sorted. Stop words are dropped only while the result
 * is filled, so they take no place from the limit. The counts are keyed by views into the text;
 * the returned terms are copies.
 */
#include "docproc/extract/key_terms.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"

namespace docproc::extract {
namespace {

// Counts bytes, not characters: a Cyrillic word of two letters has four bytes in UTF-8 and passes.
constexpr std::size_t MIN_TERM_BYTES = 3;

/// Those that are long enough to be a term.
bool is_stop_word(std::string_view word) {
  // Candidates carry capitals, so "The" has to be lowered before it is compared.
  return base::is_one_of(
      base::to_lower(word),
      {"the",  "and",   "for",   "that",  "with",  "this",   "from",  "are",  "was",   "not",
       "but",  "have",  "has",   "had",   "will",  "can",    "all",   "its",  "been",  "may",
       "each", "which", "their", "shall", "such",  "any",    "other", "than", "into",  "also",
       "more", "does",  "were",  "would", "could", "should", "about", "out",  "what",  "when",
       "who",  "how",   "where", "then",  "just",  "over",   "only",  "very", "after", "before",
       "на",   "не",    "по",    "для",   "это",   "как",    "что",   "или",  "если"});
}

bool is_capitalised(std::string_view word) {
  // Expects a word that is not empty. The second test lets in words that begin with a digit, such
  // as "3D" or "2024".
  return base::is_uppercase(base::decode_char(word).value) ||
         std::ranges::all_of(base::Chars(word), [](char32_t c) {
           return base::is_ascii_digit(c) || base::is_uppercase(c);
         });
}

/// Takes the next word, which may be empty, and the character that ends it off `rest`.
std::string_view take_word(std::string_view& rest) {
  const auto text = rest;
  while (!rest.empty()) {
    // Measured before the next character is taken, so the word leaves out the one that ends it.
    // "Q3-Report, next" gives "Q3-Report" and leaves " next".
    const auto word = text.substr(0, text.size() - rest.size());
    const auto c = base::decode_char(rest);
    rest.remove_prefix(c.size);
    if (c.value != '-' && !base::is_alphanumeric(c.value)) return word;
  }
  return text;
}

}  // namespace

std::vector<std::string> key_terms(std::string_view text, std::size_t limit) {
  std::unordered_map<std::string_view, std::size_t> counts;
  while (!text.empty()) {
    const auto word = take_word(text);
    if (word.size() >= MIN_TERM_BYTES && is_capitalised(word)) ++counts[word];
  }

  std::vector<std::pair<std::string_view, std::size_t>> ranked(counts.begin(), counts.end());
  // Each key is the word's first occurrence in the text.
  std::ranges::sort(ranked, [](const auto& a, const auto& b) {
    // All keys are views into the same text, so comparing addresses compares positions. This also
    // keeps the result independent of the hash map's order.
    return a.second != b.second ? a.second > b.second : a.first.data() < b.first.data();
  });

  std::vector<std::string> terms;
  for (const auto& [word, count] : ranked) {
    if (terms.size() == limit) break;
    if (!is_stop_word(word)) terms.emplace_back(word);
  }
  return terms;
}

}  // namespace docproc::extract
