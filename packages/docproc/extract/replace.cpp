/*
 * Reads, writes and runs the step that swaps one text for another. To apply it, the text is split
 * around the occurrences, the size of the result is worked out from the number of pieces, and the
 * pieces are joined only if that size is acceptable.
 */
#include "docproc/extract/replace.h"

#include "base/record.h"
#include "base/text.h"

namespace docproc::extract {
namespace {

/// A chain of replacements can double a text at every step.
constexpr std::size_t MAX_GROWN_BYTES = 4 << 20;

/// The pieces of `text` between the occurrences of `old`.
std::vector<std::string_view> pieces_around(std::string_view text, std::string_view old) {
  if (!old.empty()) return base::split(text, old);
  // "ab" gives "", "a", "b" and "", which is three occurrences, so replacing with "-" yields
  // "-a-b-".
  std::vector<std::string_view> pieces{""};
  for (; !text.empty(); text.remove_prefix(pieces.back().size())) {
    pieces.push_back(text.substr(0, base::decode_char(text).size));
  }
  pieces.emplace_back();
  return pieces;
}

}  // namespace

Result<Replace> Replace::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(value, "variant Transform::Replace", {"old", "new"}));
  Replace out;
  TRY(record.read("old", out.old));
  TRY(record.read("new", out.replacement));
  return out;
}

OrderedJson Replace::encode() const {
  return {{"old", old}, {"new", replacement}};
}

std::string Replace::apply(std::string_view text) const {
  const auto pieces = pieces_around(text, old);
  const auto occurrences = pieces.size() - 1;
  // Cannot drop below zero, as occurrences do not overlap. Replacing "X" by "--" in "aXbX" gives 4
  // - 2 + 4 = 6.
  const auto size = text.size() - occurrences * old.size() + occurrences * replacement.size();
  // A text already above the limit is still changed as long as it does not grow.
  if (size > std::max(MAX_GROWN_BYTES, text.size())) return std::string(text);
  return base::join(pieces, replacement);
}

}  // namespace docproc::extract
