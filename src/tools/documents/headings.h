#pragma once

/// Where the parts of a document begin and end, also when no style marks their headings.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "documents/pdf/models.h"

namespace velmar_desktop::tools::documents {

/// Ranks below those of real headings, which count from 1.
inline constexpr std::size_t CLAUSE_RANK = 100;
inline constexpr std::size_t GUESSED_RANK = 200;

struct Heading {
  std::string text;
  /// Its part ends at the next heading whose rank is not a larger number.
  std::size_t rank;
  /// Of the block, line or sheet.
  std::size_t position;
};

struct Part {
  std::size_t begin;
  /// None for a part that runs to the end of the document.
  std::optional<std::size_t> end;
};

/// The number that a clause begins with: "4.2" of "4.2 Delivery", "7" of "Article 7".
std::optional<std::string_view> clause_number(std::string_view text);
/// The rank of a text that begins with one.
std::optional<std::size_t> clause_rank(std::string_view text);

/// Which of several parts with the same name is meant. Where the entries of a table of contents
/// look like headings, it is the longest.
enum class Prefer : std::uint8_t { First, Longest };

/// The part that `wanted` names: by the whole of its heading, in any case; by the number written in
/// the heading, or else by its place in the outline ("2.1"); or by a piece of the heading.
std::optional<Part> find_part(std::span<const Heading> headings, std::string_view wanted,
                              Prefer prefer);

struct PdfLine {
  /// Trimmed and not empty.
  std::string text;
  std::uint64_t page;
  /// Of a line that looks like a heading or begins a clause.
  std::optional<std::size_t> rank;
};

/// A heading is joined with its number, which often stands on a line of its own.
std::vector<PdfLine> lines_of(const pdf::models::PdfDocument& document);

}  // namespace velmar_desktop::tools::documents
