/*
 * Finds circular references between the formulas of a workbook. add() picks the references out of
 * a formula's text and stores them as ranges under its cell, without computing anything, and
 * find_cycles() follows these ranges depth first and describes the loops that it meets. Only cells
 * with a stored reference are searched, since a cell that needs nothing cannot be part of a loop.
 * The search lists the cells when it starts, so all formulas have to be added before.
 */
#include "documents/integrity/formula_graph.h"

#include <algorithm>
#include <span>

#include "base/regex.h"
#include "base/text.h"

namespace velmar_desktop::tools::integrity {
namespace {

constexpr std::int64_t LAST_COLUMN = 16'384;
constexpr std::int64_t LAST_ROW = 1'048'576;
constexpr std::size_t NAMED_CELLS = 10;

enum Group { Sheet = 1, Reference };

/// Finds the references of a formula. The alternatives before the last take what only looks like
/// one: texts, table columns, other workbooks, and the arguments whose place is used, not their
/// value.
const base::Regex& references() {
  // A reference must not be followed by a bracket, so LOG10( is not taken for column LOG, row 10.
  // Matches of the other alternatives have no Reference group, by which add() skips them.
  static const base::Regex regex(
      R"((?x)
        "(?:[^"]|"")*+"
      | \[[^\]]*+\] [\w.!$:]*+
      | (?<![\w.]) (?:_xlfn\.)? (?:ROWS?|COLUMNS?|OFFSET|ISREF|ISFORMULA|FORMULATEXT|AREAS|SHEET|CELL\("\w*",)
        (?:\(|(?<=,)) \s* (?:'(?:[^']|'')*+'|[\w.!$:])++ (?=\s*[,)])
      | (?<![\w.!$:\#]) (?:('(?:[^']|'')++'|[\w.]++)!)?
        ( \$?[A-Z]{1,3}\$?[0-9]{1,7} (?::\$?[A-Z]{1,3}\$?[0-9]{1,7})?
        | \$?[A-Z]{1,3}:\$?[A-Z]{1,3}
        | \$?[0-9]{1,7}:\$?[0-9]{1,7} ) (?![\w.(!\[])
      | '(?:[^']|'')*+')",
      base::Regex::Case::Ignore);
  return regex;
}

/// Reads "B7", "$B$7", "B" or "7". What is left out is taken from `whole`, and what is relative
/// moves by `shift`.
CellPosition read_corner(std::string_view text, CellPosition whole, CellPosition shift) {
  CellPosition read;
  for (const char c : text) {
    // The low five bits of a letter are its place in the alphabet in either case, so "AB" gives 1
    // * 26 + 2 = 28. A part that is not written stays 0.
    if (base::is_ascii_alpha(c)) read.column = read.column * 26 + (c & 0x1F);
    if (base::is_ascii_digit(c)) read.row = read.row * 10 + (c - '0');
  }
  const auto digits = text.find_first_of("0123456789");
  // In "$B7" the sign stands before the column, so only the row moves; in "B$7" only the column
  // does.
  const bool fixed_row = digits != text.npos && digits > 0 && text[digits - 1] == '$';
  return {
      read.column == 0 ? whole.column : read.column + (text.starts_with('$') ? 0 : shift.column),
      digits == text.npos ? whole.row : read.row + (fixed_row ? 0 : shift.row)};
}

std::string sheet_key(std::string_view written) {
  if (!written.starts_with('\'')) return base::to_lower(written);
  return base::to_lower(base::replace_all(written.substr(1, written.size() - 2), "''", "'"));
}

}  // namespace

std::optional<CellPosition> CellPosition::parse(std::string_view text) {
  constexpr std::size_t LONGEST = std::string_view("XFD1048576").size();
  const auto position = read_corner(text.substr(0, LONGEST), {}, {});
  if (position.column == 0 || position.row == 0) return std::nullopt;
  return position;
}

/// A depth-first search on a stack of its own. Finished cells leave `open_`, so a range costs only
/// as much as it holds cells that are still open, however many formulas name it.
class FormulaGraph::Search {
 public:
  explicit Search(const FormulaGraph& graph) : graph_(graph) {
    for (const auto& entry : graph.needs_)
      open_.emplace_hint(open_.end(), entry.first, std::nullopt);
  }

  std::optional<std::string> next_cycle() {
    while (!open_.empty()) {
      if (path_.empty()) enter(open_.begin());
      auto& step = path_.back();
      if (step.ranges_left.empty()) {
        // Erasing from a map leaves the iterators of the other steps valid.
        open_.erase(step.cell);
        path_.pop_back();
        continue;
      }
      const auto needed = first_open_in(step.ranges_left.front());
      if (needed != open_.end() && !needed->second) {
        // This may move the steps in memory, so `step` must not be used afterwards. The range
        // stays, to be looked at again for further open cells.
        enter(needed);
        continue;
      }
      // The range goes before a loop is returned, so the next call carries on behind it.
      step.ranges_left = step.ranges_left.subspan(1);
      if (needed != open_.end()) return describe(std::span(path_).subspan(*needed->second));
    }
    return std::nullopt;
  }

 private:
  /// Each cell's place on the path, while it is on it.
  using OpenCells = std::map<Cell, std::optional<std::size_t>>;
  struct Step {
    OpenCells::iterator cell;
    std::span<const Range> ranges_left;
  };

  void enter(OpenCells::iterator cell) {
    cell->second = path_.size();
    path_.push_back({cell, graph_.needs_.at(cell->first)});
  }

  OpenCells::iterator first_open_in(const Range& range) {
    auto found = open_.lower_bound({range.sheet, range.first});
    while (found != open_.end() && found->first <= Cell{range.sheet, range.last}) {
      const auto [column, row] = found->first.position;
      if (row >= range.first.row && row <= range.last.row) return found;
      // Cells are sorted by column before row, so the search can jump over those outside the rows:
      // for A1:C2, an open A5 leads straight to B1.
      found = open_.lower_bound(
          {range.sheet, {row > range.last.row ? column + 1 : column, range.first.row}});
    }
    return open_.end();
  }

  std::string describe(std::span<const Step> cycle) const {
    std::string text;
    // A loop of 12 cells shows ten names, "(2 more)" and the first name again.
    for (const auto& step : cycle.first(std::min(cycle.size(), NAMED_CELLS)))
      text += graph_.name_of(step.cell->first) + " -> ";
    if (cycle.size() > NAMED_CELLS)
      text += fmt::format("({} more) -> ", cycle.size() - NAMED_CELLS);
    return text + graph_.name_of(cycle.front().cell->first);
  }

  const FormulaGraph& graph_;
  OpenCells open_;
  std::vector<Step> path_;
};

FormulaGraph::FormulaGraph(std::vector<std::string> sheet_names)
    : sheet_names_(std::move(sheet_names)) {
  for (std::size_t i = 0; i < sheet_names_.size(); ++i)
    sheet_indices_.emplace(base::to_lower(sheet_names_[i]), i);
}

void FormulaGraph::add(std::size_t sheet, CellPosition cell, std::string_view formula,
                       CellPosition written_for) {
  // A formula written for B1 and used in B4 has a shift of three rows: A1 is read as A4, while
  // $A$1 stays.
  const CellPosition shift{cell.column - written_for.column, cell.row - written_for.row};
  for (const auto& match : references().find_all(formula)) {
    if (!match.groups[Reference]) continue;
    auto target = sheet;
    if (match.groups[Sheet]) {
      const auto named = sheet_indices_.find(sheet_key(match[Sheet]));
      if (named == sheet_indices_.end()) continue;
      target = named->second;
    }
    // A single cell is both corners. "B:B" lacks rows, so it runs from row 1 to the last.
    const auto corners = base::split(match[Reference], ":");
    const auto a = read_corner(corners.front(), {1, 1}, shift);
    const auto b = read_corner(corners.back(), {LAST_COLUMN, LAST_ROW}, shift);
    // The corners are put in order, as first_open_in() counts on the smaller one being first.
    needs_[{sheet, cell}].push_back({target,
                                     {std::min(a.column, b.column), std::min(a.row, b.row)},
                                     {std::max(a.column, b.column), std::max(a.row, b.row)}});
  }
}

std::vector<std::string> FormulaGraph::find_cycles(std::size_t limit) const {
  std::vector<std::string> cycles;
  Search search(*this);
  while (cycles.size() < limit) {
    auto cycle = search.next_cycle();
    if (!cycle) break;
    // The same loop comes up twice in a row when A1 is =B1 and B1 is =A1+A1.
    if (cycles.empty() || cycles.back() != *cycle) cycles.push_back(std::move(*cycle));
  }
  return cycles;
}

std::string FormulaGraph::name_of(const Cell& cell) const {
  std::string letters;
  // Letters have no zero, hence the - 1: 28 gives B, then 1 gives A, so "AB".
  for (auto column = cell.position.column; column > 0; column = (column - 1) / 26) {
    letters.insert(0, 1, static_cast<char>('A' + (column - 1) % 26));
  }
  return fmt::format("{}!{}{}", sheet_names_[cell.sheet], letters, cell.position.row);
}

}  // namespace velmar_desktop::tools::integrity
