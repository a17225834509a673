/*
 * Decides quickly whether a text surely lacks a literal, so that LineMatcher can skip its regex.
 * Creation picks a part of the literal that can be compared byte by byte, and in it the two rarest
 * bytes. The scan looks for these two at their distance, 16 starting places at a time, and
 * compares the whole part only where both agree. True proves absence; false means only that the
 * literal may be there.
 */
#include "tools/files/literal_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace velmar_desktop::tools::files {
namespace {

constexpr std::size_t LANES = 16;
using Lanes = unsigned char __attribute__((vector_size(LANES)));

/// Beyond this many places where both bytes agree but the part does not, the scan gives up.
constexpr std::size_t MAX_NEAR_MISSES = 64;

/// The bytes of office text and code, most frequent first; any other counts as rarer than all.
constexpr std::string_view COMMON_BYTES =
    " etaoinsrhldcum\nfpgwyb,.v0k1-2\"x3):(5j49876q/z;'=_\t\r*<>";

/// The bit that tells an ASCII letter's two cases apart.
constexpr unsigned char CASE_BIT = 0x20;

bool is_letter(unsigned char byte) {
  return base::is_ascii_alpha(static_cast<char>(byte));
}

// A higher value means a rarer byte: space gives 0, "e" and "E" both give 1, and a byte not in the
// table gives the table's length.
std::size_t rarity(char byte) {
  const auto at = COMMON_BYTES.find(is_letter(byte) ? static_cast<char>(byte | CASE_BIT) : byte);
  return at == std::string_view::npos ? COMMON_BYTES.size() : at;
}

/// Zero where case counts, and for bytes that are no letter.
unsigned char case_bit(unsigned char byte, bool case_sensitive) {
  return !case_sensitive && is_letter(byte) ? CASE_BIT : 0;
}

/// Whether a character of a literal that ignores case matches nothing but its ASCII cases.
bool matches_one_byte(char c) {
  constexpr unsigned char FIRST_BEYOND_ASCII = 0x80;
  // Without regard to case, Unicode also pairs k with the Kelvin sign and s with the long s, each
  // several bytes long, which a bytewise scan would miss.
  return static_cast<unsigned char>(c) < FIRST_BEYOND_ASCII &&
         !std::string_view("kKsS").contains(c);
}

// Copying with memcpy allows any address, aligned or not.
Lanes load(const char* at) {
  Lanes lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}

template <class Mask>
bool any_lane(Mask lanes) {
  static_assert(sizeof lanes == LANES);
  std::array<std::uint64_t, 2> words{};
  std::memcpy(words.data(), &lanes, sizeof lanes);
  return (words[0] | words[1]) != 0;
}

}  // namespace

std::optional<LiteralScan> LiteralScan::create(std::string_view literal, bool case_sensitive) {
  if (case_sensitive) {
    if (literal.empty()) return std::nullopt;
    return LiteralScan(std::string(literal), case_sensitive);
  }
  // Keeps the longest run of one-byte characters: "Task list" splits at s and k into "Ta", " li"
  // and "t", so " li" is scanned for. A text without it cannot hold the literal. A literal with no
  // such run gets no scan.
  std::string_view longest;
  for (auto rest = literal; !rest.empty();) {
    const auto size =
        static_cast<std::size_t>(std::ranges::find_if_not(rest, matches_one_byte) - rest.begin());
    if (size > longest.size()) longest = rest.substr(0, size);
    rest.remove_prefix(std::min(rest.size(), size + 1));
  }
  if (longest.empty()) return std::nullopt;
  // Must be lower case, since the scan sets the case bit of the text's letters before comparing.
  return LiteralScan(base::to_ascii_lower(longest), case_sensitive);
}

LiteralScan::LiteralScan(std::string part, bool case_sensitive)
    : part_(std::move(part)), case_sensitive_(case_sensitive) {
  const auto rarer = [&](std::size_t a, std::size_t b) {
    return rarity(part_[a]) > rarity(part_[b]);
  };
  std::size_t rarest = 0;
  for (std::size_t at = 1; at < part_.size(); ++at) {
    if (rarer(at, rarest)) rarest = at;
  }
  // Starts at a place other than the rarest. Only a part of one byte uses the same place twice.
  // For "invoice" the choice is v at 2 and c at 5.
  std::size_t next = rarest == 0 && part_.size() > 1 ? 1 : 0;
  for (std::size_t at = 0; at < part_.size(); ++at) {
    if (at != rarest && rarer(at, next)) next = at;
  }
  first_ = std::min(rarest, next);
  second_ = std::max(rarest, next);
}

bool LiteralScan::part_at(std::string_view text, std::size_t at) const {
  for (std::size_t i = 0; i < part_.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    // The bit depends on the text's byte, so "@" is not turned into "`".
    if ((byte | case_bit(byte, case_sensitive_)) != static_cast<unsigned char>(part_[i])) {
      return false;
    }
  }
  return true;
}

bool LiteralScan::rules_out(std::string_view text) const {
  // Also keeps the subtraction below from wrapping.
  if (text.size() < part_.size()) return true;
  const auto first = static_cast<unsigned char>(part_[first_]);
  const auto second = static_cast<unsigned char>(part_[second_]);
  const auto first_bit = case_bit(first, case_sensitive_);
  const auto second_bit = case_bit(second, case_sensitive_);
  const std::size_t starts = text.size() - part_.size() + 1;
  std::size_t near_misses = 0;
  std::size_t at = 0;
  // Whole blocks of starts keep both loads inside the text. With 50 bytes and a part of 7 there
  // are 44 starts: two blocks cover 0 to 31, and the loop below takes 32 to 43.
  for (; at + LANES <= starts; at += LANES) {
    const auto agree = ((load(text.data() + at + first_) | first_bit) == first) &
                       ((load(text.data() + at + second_) | second_bit) == second);
    if (!any_lane(agree)) continue;
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      if (agree[lane] == 0) continue;
      // The 65th near miss ends the scan with "may be there", which costs a regex search but never
      // loses a match.
      if (part_at(text, at + lane) || ++near_misses > MAX_NEAR_MISSES) return false;
    }
  }
  for (; at < starts; ++at) {
    if (part_at(text, at)) return false;
  }
  return true;
}

}  // namespace velmar_desktop::tools::files
