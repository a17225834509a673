/*
 * Computes a spreadsheet formula to a number while parsing it, by recursive descent over its
 * tokens. The evaluator holds the sheets, the limits and the results known so far, and makes an
 * expression with its own cursor for each formula. A cell reference leads through resolve_cell
 * back to eval_expr, so the recursion runs across cells and sheets. An empty value means no result
 * and passes up through the operators. A limit that is exceeded sets `given_up_`, which voids the
 * whole formula until evaluate_formula starts the next one.
 */
#include "documents/snapshot/formula_eval.h"

#include <algorithm>
#include <numeric>

#include <pthread.h>

#include "base/scope.h"
#include "base/text.h"
#include "documents/ooxml/reading.h"
#include "documents/snapshot/formula_tokens.h"

namespace velmar_desktop::tools::doc_subagent::formula_eval {
namespace {

using snapshot::CellKind;
using snapshot::CellSnapshot;
using snapshot::Position;
using snapshot::SheetSnapshot;
using enum Token::Kind;

/// A step is a cell that is read, or a byte of a formula.
constexpr std::size_t MAX_FORMULA_STEPS = 2'000'000;
// Steps add up over all formulas that one evaluator computes, so late formulas of a costly
// workbook can end without a result.
constexpr std::size_t MAX_WORKBOOK_STEPS = 100'000'000;
/// Of operands within operands, across references.
constexpr std::size_t MAX_DEPTH = 2500;
/// What the recursion leaves of the stack. The depth alone cannot bound it: threads have stacks of
/// different sizes, and a sanitized build has far larger frames.
constexpr std::uintptr_t STACK_RESERVE = 512 << 10;

std::uintptr_t current_stack_position() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

/// Where the recursion of this thread has to stop; 0 when the stack cannot be found.
std::uintptr_t stack_floor() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  std::size_t size = 0;
  const bool found = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
  pthread_attr_destroy(&attributes);
  // The stack grows downwards, so the floor is its lowest address plus the reserve. With a floor
  // of 0 the address test in nested() never fires, and MAX_DEPTH alone bounds the recursion.
  if (!found || size <= STACK_RESERVE) return 0;
  return reinterpret_cast<std::uintptr_t>(lowest) + STACK_RESERVE;
}

struct Reference {
  /// None for the formula's own sheet.
  std::optional<std::string> sheet;
  // Counted from 0: B3 is row 2, column 1.
  Position position;
};

// Letters are digits in base 26 with A as 1: "AB12" gives 1 * 26 + 2 = 28, hence column 27 and row
// 11 counted from 0. Without letters, or with a row that is 0 or no number, there is no position.
std::optional<Position> parse_cell_ref(std::string_view text) {
  const auto letters =
      static_cast<std::size_t>(std::ranges::find_if_not(text, base::is_ascii_alpha) - text.begin());
  const auto row = ooxml::parse_unsigned<std::uint32_t>(text.substr(letters));
  if (letters == 0 || row.value_or(0) == 0) return std::nullopt;
  // Column numbers wrap at 16 bits, and one that wraps to 0 names no column at all.
  std::uint16_t column = 0;
  // Setting the bit 0x20 turns an ASCII capital into its small letter, so "ab" and "AB" name one
  // column.
  for (const char c : text.substr(0, letters))
    column = static_cast<std::uint16_t>(column * 26 + (c | 0x20) - 'a' + 1);
  if (column == 0) return std::nullopt;
  return Position{*row - 1, static_cast<std::uint16_t>(column - 1)};
}

// A "$" only fixes a reference against copying and is dropped: 'My Sheet'!$B$3 gives the sheet My
// Sheet and the cell B3.
std::optional<Reference> parse_qualified_ref(std::string_view written) {
  const auto text = base::replace_all(written, "$", "");
  std::string_view cell = text;
  std::optional<std::string> sheet;
  if (const auto bang = cell.find('!'); bang != std::string_view::npos) {
    sheet = base::trim_any(cell.substr(0, bang), "'");
    cell.remove_prefix(bang + 1);
  }
  const auto position = parse_cell_ref(cell);
  if (!position) return std::nullopt;
  return Reference{std::move(sheet), *position};
}

// Negative digits round before the decimal point: 1234.5 with -2 has the factor 0.01 and gives
// 1200. Halves go away from zero.
double round_to(double value, double digits) {
  const double factor = std::pow(10.0, base::saturating_cast<std::int32_t>(digits));
  return std::round(value * factor) / factor;
}

Value apply_function(std::string_view written_name, const std::vector<double>& values) {
  const auto name = base::to_ascii_lower(written_name);
  const auto sum = std::accumulate(values.begin(), values.end(), 0.0);
  const auto count = static_cast<double>(values.size());
  if (name == "sum") return sum;
  if (name == "count") return count;
  // Without values, sum and count have already answered 0. What follows relies on a first value,
  // in values.front() and values[0].
  if (values.empty()) return std::nullopt;

  const auto fold = [&](double (*pick)(double, double)) {
    return std::accumulate(values.begin(), values.end(), values.front(), pick);
  };
  if (name == "average" || name == "avg") return sum / count;
  if (name == "min") return fold(std::fmin);
  if (name == "max") return fold(std::fmax);
  if (name == "round") return round_to(values[0], values.size() > 1 ? values[1] : 0);
  if (name == "abs") return std::abs(values[0]);
  return std::nullopt;
}

}  // namespace

/// One formula, computed while it is parsed.
class Evaluator::Expression {
 public:
  Expression(Evaluator& evaluator, std::string_view formula, const SheetSnapshot* sheet)
      : evaluator_(evaluator), tokens_(tokenize(formula)), sheet_(sheet) {}

  Value evaluate() {
    // Looked for among all tokens, nested ones too, before a cell is read.
    if (std::ranges::count(tokens_, Concatenation, &Token::kind) > 0) return std::nullopt;
    const auto value = eval_add_sub();
    // Parsing stops at a comparison, so for "A1>3" the value at hand is just that of A1 and must
    // not pass as the result.
    return next_is(Comparison) ? std::nullopt : value;
  }

 private:
  bool next_is(Token::Kind kind) const { return at_ < tokens_.size() && tokens_[at_].kind == kind; }

  const Token* take(Token::Kind kind) { return next_is(kind) ? &tokens_[at_++] : nullptr; }

  /// Takes the next token when it is one of `operators`; otherwise gives 0.
  char take_operator(std::string_view operators) {
    if (!next_is(Operator) || !operators.contains(tokens_[at_].text)) return 0;
    return tokens_[at_++].text.front();
  }

  /// Every recursion comes through here.
  Value nested(Value (Expression::*level)()) {
    // Set up before the increment, so the depth goes down again on each way out.
    const base::OnExit leave([&] { --evaluator_.depth_; });
    if (++evaluator_.depth_ > MAX_DEPTH || current_stack_position() < evaluator_.stack_floor_)
      evaluator_.given_up_ = true;
    return evaluator_.given_up_ ? std::nullopt : (this->*level)();
  }

  // A loop groups equal ranks from the left: 10-4-3 is 6-3 = 3. Recursing on the right side would
  // give 9.
  Value eval_add_sub() {
    auto left = eval_mul_div();
    while (left) {
      const char sign = take_operator("+-");
      if (sign == 0) break;
      const auto right = eval_mul_div();
      if (!right) return std::nullopt;
      left = sign == '+' ? *left + *right : *left - *right;
    }
    return left;
  }

  Value eval_mul_div() {
    auto left = eval_power();
    while (left) {
      const char sign = take_operator("*/");
      if (sign == 0) break;
      const auto right = eval_power();
      // Dividing by zero gives no result instead of an infinity that later steps would carry on.
      if (!right || (sign == '/' && *right == 0)) return std::nullopt;
      left = sign == '*' ? *left * *right : *left / *right;
    }
    return left;
  }

  Value eval_power() {
    const auto atom = nested(&Expression::eval_atom);
    if (!atom || take_operator("^") == 0) return atom;
    const auto exponent = nested(&Expression::eval_power);
    return exponent ? Value(std::pow(*atom, *exponent)) : std::nullopt;
  }

  Value eval_atom() {
    // Percent signs bind to the operand before them and may repeat: 50% is 0.5 and 50%% is 0.005.
    auto value = operand();
    while (value && take(Percent)) *value /= 100;
    return value;
  }

  Value operand() {
    if (const auto* number = take(Number)) return number->number;
    if (const auto* reference = take(CellRef)) return read_cell(reference->text);
    if (const auto* function = take(Function)) return apply_function(function->text, arguments());
    // The minus binds tighter than "^", as in spreadsheets: -2^2 is (-2)^2 = 4.
    if (take_operator("-") != 0) {
      const auto value = nested(&Expression::eval_atom);
      return value ? Value(-*value) : std::nullopt;
    }
    if (!take(LeftParen)) return std::nullopt;
    const auto value = eval_add_sub();
    if (value) take(RightParen);
    return value;
  }

  /// The values of all arguments in one list; those without one are left out.
  std::vector<double> arguments() {
    std::vector<double> values;
    take(LeftParen);
    while (at_ < tokens_.size() && !take(RightParen)) {
      if (take(Comma)) continue;
      if (const auto* range = take(Range)) {
        read_range(*range, values);
      } else if (const auto value = eval_add_sub()) {
        values.push_back(*value);
      } else {
        ++at_;
      }
    }
    return values;
  }

  const SheetSnapshot* sheet_of(const std::optional<Reference>& reference) const {
    if (!reference) return nullptr;
    // A name that matches no sheet gives null, which callers treat like a reference that cannot be
    // read.
    return reference->sheet ? evaluator_.find_sheet(*reference->sheet) : sheet_;
  }

  Value read_cell(std::string_view text) {
    const auto reference = parse_qualified_ref(text);
    const auto* sheet = sheet_of(reference);
    if (sheet == nullptr) return std::nullopt;
    const auto cell = sheet->cells.find(reference->position);
    if (cell == sheet->cells.end()) return std::nullopt;
    return evaluator_.resolve_cell(*sheet, cell->second);
  }

  /// Walks the stored cells only, so that the size of the range does not matter.
  void read_range(const Token& range, std::vector<double>& values) {
    const auto start = parse_qualified_ref(range.text);
    const auto end = parse_qualified_ref(range.range_end);
    const auto* sheet = sheet_of(start);
    if (sheet == nullptr || !end) return;
    const auto first = start->position;
    const auto last = end->position;
    // Cells are sorted by row, then by column. For B2:C4 the walk starts at B2, jumps from A3 to
    // B3 and from D3 to B4, and ends after C4. Each cell it lands on costs a step, even one
    // outside the columns.
    auto cell = sheet->cells.lower_bound(first);
    while (cell != sheet->cells.end() && cell->first <= last && evaluator_.spend(1)) {
      const auto [row, column] = cell->first;
      if (column < first.column) {
        cell = sheet->cells.lower_bound({row, first.column});
      } else if (column > last.column) {
        cell = sheet->cells.lower_bound({row + 1, first.column});
      } else if (const auto value = evaluator_.resolve_cell(*sheet, (cell++)->second)) {
        // The condition above has already moved the iterator on, so a cell without a value is
        // passed over and cannot hold up the loop.
        values.push_back(*value);
      }
    }
  }

  Evaluator& evaluator_;
  std::vector<Token> tokens_;
  const SheetSnapshot* sheet_;
  std::size_t at_ = 0;
};

// The floor is that of the constructing thread, so formulas have to be evaluated on it. The sheets
// are only borrowed, and results are stored under the addresses of their cells, so the sheets must
// neither move nor change while the evaluator is in use.
Evaluator::Evaluator(std::span<const SheetSnapshot> sheets)
    : sheets_(sheets), stack_floor_(stack_floor()) {}

Value Evaluator::evaluate_formula(std::string_view formula, std::string_view sheet) {
  given_up_ = false;
  known_in_formula_.clear();
  // The allowance starts from what is already spent. After 99,000,000 steps a formula gets the
  // last 1,000,000 of the workbook, not 2,000,000.
  step_limit_ = std::min(steps_ + MAX_FORMULA_STEPS, MAX_WORKBOOK_STEPS);
  // For an unknown sheet name this passes null: "1+2" is still computed, while references that
  // name no sheet have no value.
  const auto value = eval_expr(formula, find_sheet(sheet));
  // A function leaves out arguments without a value and can still return a number after a limit
  // was hit, so the flag has the last word.
  return given_up_ ? std::nullopt : value;
}

Value Evaluator::eval_expr(std::string_view formula, const SheetSnapshot* sheet) {
  // Paid before the formula is split into tokens, so one beyond the limit costs no further work.
  if (!spend(formula.size())) return std::nullopt;
  return Expression(*this, formula, sheet).evaluate();
}

Value Evaluator::resolve_cell(const SheetSnapshot& sheet, const CellSnapshot& cell) {
  // Tested before the formula, so a boolean cell gives its stored value even when it has one.
  if (cell.kind == CellKind::Boolean) return base::is_one_of(cell.value, {"1", "TRUE"}) ? 1 : 0;
  if (!cell.formula) return base::parse_double(cell.value);
  for (const auto* known : {&known_, &known_in_formula_}) {
    if (const auto found = known->find(&cell); found != known->end()) return found->second;
  }
  // The insertion fails when the cell is still being computed further up. With A1 as "=B1" and B1
  // as "=A1", the path is A1, B1 and A1 again, which counts as a cycle and has no value.
  if (!on_path_.insert(&cell).second) {
    ++cycles_met_;
    return std::nullopt;
  }

  // A count that has grown by the end shows that something below met a cycle; such a result is
  // kept for this formula only. One cut off by a limit is not kept at all, since a later formula
  // starts with a new allowance.
  const auto cycles_before = cycles_met_;
  const auto value = eval_expr(*cell.formula, &sheet);
  // evaluate_formula does not clear the path, so a cell left on it would look like a cycle to a
  // later formula.
  on_path_.erase(&cell);
  // What has met a cycle depends on where the cycle was entered.
  if (!given_up_) (cycles_met_ == cycles_before ? known_ : known_in_formula_).emplace(&cell, value);
  return value;
}

// The first sheet that matches wins, and ASCII case is ignored, so "sheet1!A1" finds Sheet1.
const SheetSnapshot* Evaluator::find_sheet(std::string_view name) const {
  const auto found = std::ranges::find_if(
      sheets_, [&](const auto& sheet) { return base::equals_ignore_ascii_case(sheet.name, name); });
  return found == sheets_.end() ? nullptr : &*found;
}

// Steps are charged before the test and never given back. The answer is also false when the depth
// or the stack has already ended the formula, which stops range walks as well.
bool Evaluator::spend(std::size_t steps) {
  steps_ += steps;
  if (steps_ > step_limit_) given_up_ = true;
  return !given_up_;
}

}  // namespace velmar_desktop::tools::doc_subagent::formula_eval
