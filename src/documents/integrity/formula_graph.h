#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar_desktop::tools::integrity {

/// Columns and rows count from 1.
struct CellPosition {
  /// Reads "B7".
  static std::optional<CellPosition> parse(std::string_view text);
  auto operator<=>(const CellPosition&) const = default;

  std::int64_t column = 0;
  std::int64_t row = 0;
};

/// Which formula of a workbook needs which cells.
class FormulaGraph {
 public:
  explicit FormulaGraph(std::vector<std::string> sheet_names);

  /// `written_for` is the cell for which the text was written; the cells that share a formula move
  /// its relative references.
  void add(std::size_t sheet, CellPosition cell, std::string_view formula,
           CellPosition written_for);

  /// At most `limit` cycles, each as "Sheet1!A1 -> Sheet1!B1 -> Sheet1!A1".
  std::vector<std::string> find_cycles(std::size_t limit) const;

 private:
  struct Cell {
    auto operator<=>(const Cell&) const = default;
    std::size_t sheet;
    CellPosition position;
  };
  struct Range {
    std::size_t sheet;
    CellPosition first;
    CellPosition last;
  };
  class Search;

  std::string name_of(const Cell& cell) const;

  std::vector<std::string> sheet_names_;
  /// By lower-case name.
  std::map<std::string, std::size_t> sheet_indices_;
  std::map<Cell, std::vector<Range>> needs_;
};

}  // namespace velmar_desktop::tools::integrity
