/*
 * Rewrites text by the rules of a precompiled map. ICU cuts the input into graphemes, each is
 * looked up in a trie of 32-bit units, and what has no replacement is copied as it stands. The
 * units and replacement texts are filled once on creation and only read afterwards, so lookups
 * need no lock.
 */
#include "search/embedder/character_map.h"

#include <cstring>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "base/hash.h"
#include "base/scope.h"
#include "base/text.h"

namespace velmar_desktop::search::embedder {
namespace {

/// The format's rule: a longer grapheme is looked up character by character.
constexpr std::size_t MAX_WHOLE_GRAPHEME_BYTES = 5;

constexpr std::uint32_t VALUE_FLAG = 1U << 31;
constexpr std::uint32_t LEAF_FLAG = 1U << 8;
constexpr std::uint32_t LONG_OFFSET_FLAG = 1U << 9;

// A unit that holds a value keeps its top bit here, so it can never equal a byte and be taken for
// a child.
std::uint32_t label_of(std::uint32_t unit) {
  return unit & (VALUE_FLAG | 0xFF);
}

// The result is XORed into a node index. The flag scales it by 256: a stored 3 means 3 without it
// and 768 with it.
std::uint32_t offset_of(std::uint32_t unit) {
  return (unit >> 10) << ((unit & LONG_OFFSET_FLAG) != 0 ? 8 : 0);
}

std::vector<std::string_view> graphemes(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const base::Owned<UText, utext_close> source(
      utext_openUTF8(nullptr, text.data(), std::ssize(text), &status));
  const base::Owned<UBreakIterator, ubrk_close> breaks(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  ubrk_setUText(breaks.get(), source.get(), &status);
  // ICU calls do nothing once the status holds a failure, so one check covers them all.
  if (U_FAILURE(status) != 0) return {text};

  std::vector<std::string_view> pieces;
  for (int start = 0, end = ubrk_next(breaks.get()); end != UBRK_DONE;
       start = end, end = ubrk_next(breaks.get())) {
    pieces.push_back(text.substr(start, end - start));
  }
  return pieces;
}

}  // namespace

Result<CharacterMap> CharacterMap::create(std::string_view base64) {
  const auto bytes = base::base64_decode(base64).value_or("");
  std::uint32_t trie_size = 0;
  constexpr auto UNIT = sizeof trie_size;
  if (bytes.size() >= UNIT) std::memcpy(&trie_size, bytes.data(), UNIT);
  // Undecodable or short input leaves the size at 0, which fails before the subtraction can wrap.
  // A size above 0 also guarantees the first unit, which find reads unchecked.
  if (trie_size == 0 || trie_size % UNIT != 0 || trie_size > bytes.size() - UNIT) {
    return fail("the precompiled character map is damaged");
  }
  CharacterMap map;
  map.units_.resize(trie_size / UNIT);
  std::memcpy(map.units_.data(), bytes.data() + UNIT, trie_size);
  map.replacements_ = bytes.substr(UNIT + trie_size);
  return map;
}

std::optional<std::string_view> CharacterMap::find(std::string_view text) const {
  std::size_t node = offset_of(units_.front());
  for (const unsigned char byte : text) {
    node ^= byte;
    if (byte == 0 || node >= units_.size() || label_of(units_[node]) != byte) break;
    const auto unit = units_[node];
    node ^= offset_of(unit);
    // Without the flag no rule ends at this byte, and the walk goes on to a longer beginning.
    if ((unit & LEAF_FLAG) == 0 || node >= units_.size()) continue;
    const auto start = units_[node] & ~VALUE_FLAG;
    if (start < replacements_.size()) return replacements_.c_str() + start;
  }
  return std::nullopt;
}

void CharacterMap::append_grapheme(std::string& out, std::string_view grapheme) const {
  const auto whole = grapheme.size() <= MAX_WHOLE_GRAPHEME_BYTES ? find(grapheme) : std::nullopt;
  // A hit replaces the whole grapheme, even where only its beginning was matched.
  if (whole) {
    out += *whole;
    return;
  }
  while (!grapheme.empty()) {
    const auto character = grapheme.substr(0, base::decode_char(grapheme).size);
    out += find(character).value_or(character);
    grapheme.remove_prefix(character.size());
  }
}

std::string CharacterMap::normalize(std::string_view text) const {
  std::string out;
  for (const auto grapheme : graphemes(text)) append_grapheme(out, grapheme);
  return base::to_valid_utf8(out);
}

}  // namespace velmar_desktop::search::embedder
