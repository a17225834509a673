#pragma once

/// What changed between two versions of a document.

#include <span>
#include <string>
#include <vector>

namespace velmar_desktop::tools::diff {

/// A heading, a paragraph or a table row.
struct Block {
  enum class Kind : std::uint8_t { Heading, Paragraph, Row };

  Kind kind;
  /// The headings above it: "Terms > Payment".
  std::string section;
  /// Of a row, its cells joined by " | ".
  std::string text;
  std::vector<std::string> cells;
  /// Of a row: how many blocks before it the first row of its table stands.
  std::size_t row = 0;
};

/// An added block has no `before`, a removed one no `after`.
struct Change {
  const Block* before;
  const Block* after;
};

/// In document order. A block that moved is removed in one place and added in another.
std::vector<Change> compare(std::span<const Block> before, std::span<const Block> after);

/// "... pay within [-30-] [+45+] days": long runs of unchanged words are left out.
std::string mark_changed_words(std::string_view before, std::string_view after);

}  // namespace velmar_desktop::tools::diff
