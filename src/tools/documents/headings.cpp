/*
 * Gives headings and lines a rank, and resolves a heading's name or number to the range of
 * positions that it covers. Ranks fall into bands: below 100 real headings, from 100 clauses, from
 * 200 guesses, and a part runs until a heading of equal or smaller rank. For PDFs, `lines_of`
 * derives ranks from the look of each line; `find_part` then works on any list of headings in
 * document order, trying the whole text, the number and a piece of the text in turn.
 */
#include "tools/documents/headings.h"

#include <algorithm>

#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"
#include "tools/documents/common.h"

namespace velmar_desktop::tools::documents {
namespace {

/// A longer line without closing punctuation is more likely one that was wrapped.
constexpr std::size_t MAX_TITLE_CHARS = 50;
constexpr std::size_t MAX_GUESSED_TITLE_CHARS = 79;
// Numbered titles get ranks 1 to 12, so an unnumbered one lies inside their part and does not end
// it, yet still counts as a real heading because it is below CLAUSE_RANK.
constexpr std::size_t UNNUMBERED_TITLE_RANK = 50;
constexpr std::string_view CLOSING_PUNCTUATION = ".,:;!?";
constexpr std::string_view CLAUSE_WORD =
    R"((?i:article|section|chapter|clause|§|статья|раздел|глава))";

using Headings = std::span<const Heading>;

std::string folded(std::string_view text) {
  return base::to_lower(one_line(text));
}

/// "4.2" of "4.2." and of "Section 4.2"; none for a text that says more.
std::optional<std::string_view> bare_number(std::string_view text) {
  // Anchored at both ends: "section 4.2 delivery" yields nothing here and is left to the search by
  // piece.
  static const base::Regex NUMBER(
      fmt::format(R"(^(?:{}\s*)?([0-9]+(?:\.[0-9]+)*+)\.?$)", CLAUSE_WORD));
  const auto match = NUMBER.find(text);
  return match ? std::optional((*match)[1]) : std::nullopt;
}

/// The headings inside the part of the first one.
Headings below_first(Headings headings) {
  // Needs at least one heading. With ranks 1, 2, 2, 1 the result is the two in the middle.
  const auto rest = headings.subspan(1);
  const auto ends = [&](const Heading& heading) { return heading.rank <= headings.front().rank; };
  return {rest.begin(), std::ranges::find_if(rest, ends)};
}

Part part_of(Headings headings, const Heading& heading) {
  // The index comes from the address, so `heading` must be an element of `headings` itself and not
  // a copy.
  const auto from = headings.subspan(&heading - headings.data());
  const auto next = 1 + below_first(from).size();
  return {heading.position, next < from.size() ? std::optional(from[next].position) : std::nullopt};
}

/// Of the headings that pass, real ones go before clauses, and those before guesses.
const Heading* best(Headings headings, Prefer prefer,
                    const std::function<bool(const Heading&)>& passes) {
  const Heading* found = nullptr;
  std::pair<std::size_t, std::size_t> lowest;
  for (const auto& heading : headings) {
    if (!passes(heading)) continue;
    const auto part = part_of(headings, heading);
    // Turns the longest part into the smallest number. A part without an end gets 0 and so beats
    // all others.
    const auto shortness = part.end ? SIZE_MAX - (*part.end - part.begin) : 0;
    // The integer division leaves just the band: 0 for real headings, 1 for clauses, 2 for
    // guesses. Length decides within a band, and only for Prefer::Longest.
    const std::pair order(heading.rank / CLAUSE_RANK, prefer == Prefer::Longest ? shortness : 0);
    // With `>=` the earlier heading wins a tie, which is what Prefer::First rests on.
    if (found != nullptr && order >= lowest) continue;
    found = &heading;
    lowest = order;
  }
  return found;
}

/// Word numbers headings as it draws them, so their text holds no number.
const Heading* at_outline_place(Headings headings, std::string_view number) {
  const auto is_real = [](const Heading& heading) { return heading.rank < CLAUSE_RANK; };
  // Drops clauses and guesses from the front, so that they take no place in the count; false when
  // no real heading is left.
  const auto pass_clauses = [&] {
    headings = {std::ranges::find_if(headings, is_real), headings.end()};
    return !headings.empty();
  };
  if (!pass_clauses()) return nullptr;
  // A heading above all others is the document's title, and is not counted.
  if (const auto inner = below_first(headings);
      inner.size() + 1 == headings.size() && std::ranges::any_of(inner, is_real)) {
    headings = inner;
  }
  const Heading* found = nullptr;
  // Each number picks a sibling, and the next one counts inside it. For "2.1" and ranks 1, 2, 2,
  // 1, 2, the first heading is skipped with its two children, the fourth is entered, and the fifth
  // is the answer.
  for (const auto digits : base::split(number, ".")) {
    // A number that cannot be parsed becomes 0, which is no place and ends the search below. So
    // does running out of headings.
    auto place = base::parse_u64(digits).value_or(0);
    for (; place > 1 && pass_clauses(); --place) {
      headings = headings.subspan(1 + below_first(headings).size());
    }
    if (place == 0 || !pass_clauses()) return nullptr;
    found = &headings.front();
    headings = below_first(headings);
  }
  return found;
}

const Heading* with_number(Headings headings, std::string_view number, Prefer prefer) {
  const auto* written = best(headings, prefer, [&](const Heading& heading) {
    return clause_number(heading.text) == number;
  });
  if (written != nullptr) return written;
  // Where headings show their numbers, counting would give a part that shows another one.
  const bool numbered = std::ranges::any_of(headings, [](const Heading& heading) {
    return heading.rank < CLAUSE_RANK && clause_number(heading.text);
  });
  return numbered ? nullptr : at_outline_place(headings, number);
}

const Heading* find_heading(Headings headings, std::string_view wanted, Prefer prefer) {
  const auto name = folded(wanted);
  // Must come before `name.back()` below, and an empty piece would match any heading.
  if (name.empty()) return nullptr;
  const auto* found =
      best(headings, prefer, [&](const Heading& heading) { return folded(heading.text) == name; });
  if (found != nullptr) return found;
  if (const auto number = bare_number(name)) {
    found = with_number(headings, *number, prefer);
    if (found != nullptr) return found;
  }
  // Keeps numbers whole: "2 delivery" does not match inside "4.2 delivery" or "12 delivery", and
  // "article 1" does not match "article 10".
  const auto piece = base::Regex::create(R"((?<![0-9])(?<![0-9]\.))" + base::Regex::escape(name) +
                                         (base::is_ascii_digit(name.back()) ? "(?![0-9])" : ""));
  return best(headings, prefer, [&](const Heading& heading) {
    return piece && piece->is_match(folded(heading.text));
  });
}

// The line must not be empty, as its last character is read; `lines_of` skips blank lines first.
std::optional<std::size_t> rank_of_line(std::string_view line) {
  const auto length = base::count_chars(line);
  const bool unfinished = !CLOSING_PUNCTUATION.contains(line.back());
  const bool title = unfinished && (length <= MAX_TITLE_CHARS || base::to_upper(line) == line);
  // The same number can head a title or a clause: "4.2 Delivery" gets 104 - 100 = 4, while "4.2
  // The seller delivers." ends in a full stop and keeps 104.
  if (const auto rank = clause_rank(line)) return title ? *rank - CLAUSE_RANK : *rank;
  if (!base::is_uppercase(base::decode_char(line).value)) return std::nullopt;
  if (title) return UNNUMBERED_TITLE_RANK;
  if (unfinished && length <= MAX_GUESSED_TITLE_CHARS) return GUESSED_RANK;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> clause_number(std::string_view text) {
  // `(?|` gives both alternatives the same group 1. A number without a clause word needs a full
  // stop and a space or the end after it, or else a capital: "7. payment" and "7 Delivery" pass,
  // "7 days" does not. Three digits at most keep out "2024 Budget".
  static const base::Regex CLAUSE(
      fmt::format(R"(^(?|{0}\s*({1})(?![0-9])|({1})(?:\.(?:\s|$)|\s+\p{{Lu}})))", CLAUSE_WORD,
                  R"([0-9]{1,3}(?:\.[0-9]{1,3}){0,5})"));
  const auto match = CLAUSE.find(text);
  return match ? std::optional((*match)[1]) : std::nullopt;
}

std::optional<std::size_t> clause_rank(std::string_view text) {
  const auto number = clause_number(text);
  if (!number) return std::nullopt;
  // "Article 7" stands above the "1." and "2." that it is made of.
  const std::size_t depth = base::is_ascii_digit(text.front()) ? 2 : 1;
  // Two ranks per level leave room for the clause words in between: "Article 7" gets 101, "1."
  // 102, "Article 7.1" 103 and "1.1" 104.
  return CLAUSE_RANK + depth + 2 * std::ranges::count(*number, '.');
}

std::optional<Part> find_part(Headings headings, std::string_view wanted, Prefer prefer) {
  const auto* heading = find_heading(headings, wanted, prefer);
  return heading != nullptr ? std::optional(part_of(headings, *heading)) : std::nullopt;
}

std::vector<PdfLine> lines_of(const pdf::models::PdfDocument& document) {
  std::vector<PdfLine> lines;
  for (const auto& page : document.pages) {
    for (const auto line : base::lines(page.text)) {
      const auto text = base::trim(line);
      if (text.empty()) continue;
      PdfLine next{std::string(text), page.number, rank_of_line(text)};
      // "4.2" alone has no rank and "Delivery" gets the unnumbered one; joined they are ranked
      // anew, as 4. The two must stand on the same page.
      if (next.rank == UNNUMBERED_TITLE_RANK && !lines.empty() &&
          lines.back().page == page.number && bare_number(lines.back().text)) {
        next.text = fmt::format("{} {}", lines.back().text, text);
        next.rank = rank_of_line(next.text);
        lines.pop_back();
      }
      lines.push_back(std::move(next));
    }
  }
  return lines;
}

}  // namespace velmar_desktop::tools::documents
