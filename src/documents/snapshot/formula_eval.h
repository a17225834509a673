#pragma once

#include <span>
#include <unordered_map>
#include <unordered_set>

#include "documents/snapshot/xlsx_snapshot.h"

namespace velmar_desktop::tools::doc_subagent::formula_eval {

using Value = std::optional<double>;

/// Computes arithmetic, references, SUM, AVERAGE, MIN, MAX, COUNT, ROUND and ABS over the sheets of
/// a snapshot, which must outlive it. It remembers the cells that it has computed, so use one for
/// all formulas of a workbook, on the thread that made it.
class Evaluator {
 public:
  explicit Evaluator(std::span<const snapshot::SheetSnapshot> sheets);

  /// `formula` has no leading "=". Whatever cannot be computed has no value: another function, a
  /// text, a comparison, a division by zero, a cycle, or more work than is allowed.
  Value evaluate_formula(std::string_view formula, std::string_view sheet);

 private:
  class Expression;

  Value eval_expr(std::string_view formula, const snapshot::SheetSnapshot* sheet);
  Value resolve_cell(const snapshot::SheetSnapshot& sheet, const snapshot::CellSnapshot& cell);
  const snapshot::SheetSnapshot* find_sheet(std::string_view name) const;
  /// False once the formula has to be given up.
  bool spend(std::size_t steps);

  std::span<const snapshot::SheetSnapshot> sheets_;
  std::unordered_map<const snapshot::CellSnapshot*, Value> known_;
  /// The cells that have met a cycle, for the current formula only: what they are worth depends on
  /// where the cycle was entered, but computing them anew on each path takes exponential time.
  std::unordered_map<const snapshot::CellSnapshot*, Value> known_in_formula_;
  std::unordered_set<const snapshot::CellSnapshot*> on_path_;
  std::size_t cycles_met_ = 0;
  std::size_t depth_ = 0;
  std::size_t steps_ = 0;
  std::size_t step_limit_ = 0;
  /// The recursion gives up before it comes this close to the end of the thread's stack.
  std::uintptr_t stack_floor_ = 0;
  bool given_up_ = false;
};

}  // namespace velmar_desktop::tools::doc_subagent::formula_eval
