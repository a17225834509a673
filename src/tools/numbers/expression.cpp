/*
 * Evaluates an arithmetic expression in two passes. Parser reads the text once, alternating
 * between expecting an operand and expecting an operator, and emits steps in postfix order while
 * operators and open parentheses wait on a stack. evaluate then runs the steps over a stack of
 * numbers. Both passes are loops over vectors, so nesting uses no call stack. The steps hold views
 * into the expression, which must outlive them.
 */
#include "tools/numbers/expression.h"

#include <cmath>
#include <numbers>
#include <numeric>
#include <ranges>
#include <span>
#include <vector>

#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"

namespace velmar_desktop::tools::calc {
namespace {

/// One step of an expression in postfix order, or an open parenthesis while it is being read.
struct Step {
  enum class Kind { Number, Variable, Prefix, Infix, Call, Group };

  // Groups and calls rank 0, below each operator, so release(1) stops at them. A sign ranks
  // between "^" and "*": -2^2 is -(2^2) = -4, while -7 % 3 is (-7) % 3.
  int precedence() const {
    if (kind == Kind::Prefix) return 3;
    if (kind != Kind::Infix) return 0;
    return text == "^" ? 4 : text == "+" || text == "-" ? 1 : 2;
  }

  Kind kind;
  std::string_view text;
  std::size_t operands = 0;
};

/// Turns infix text into postfix steps, on a stack of its own.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Success means that the steps leave exactly one value. It consumes the parser, whose steps are
  // moved out.
  Result<std::vector<Step>> parse() && {
    while ((at_ = text_.find_first_not_of(" \t\r\n", at_)) != text_.npos) {
      if (!wants_operand_ && (text_[at_] == ')' || text_[at_] == ',') && !closes_or_separates())
        return unpaired_error();
      const bool read = wants_operand_ ? read_operand() : read_operator();
      if (!read) return fail("Parse error: Unexpected token at byte {}.", at_);
      ++tokens_;
    }
    // Catches "1+" and also an empty expression, so evaluate always gets at least one step.
    if (wants_operand_)
      return std::unexpected("Parse error: Missing argument at the end of expression.");
    if (open_ > 0) {
      return fail("Parse error: Missing {} right {}.", open_,
                  open_ == 1 ? "parenthesis" : "parentheses");
    }
    // No parenthesis is open any more, so this empties the stack.
    release(1);
    return std::move(steps_);
  }

 private:
  using Kind = Step::Kind;

  /// Whether the ")" or "," at hand has its opening parenthesis or its call.
  bool closes_or_separates() const {
    if (text_[at_] == ')') return open_ > 0;
    // The innermost open parenthesis decides: "max((1,2))" is refused, because the comma stands in
    // a plain group inside the call.
    const auto group = std::ranges::find_if(held_ | std::views::reverse,
                                            [](const Step& s) { return s.precedence() == 0; });
    return group != held_.rend() && group->kind == Kind::Call;
  }

  Result<std::vector<Step>> unpaired_error() const {
    if (text_[at_] == ')')
      return fail("RPN error: Mismatched right parenthesis at token {}.", tokens_);
    return fail("RPN error: Unexpected comma at token {}", tokens_);
  }

  bool read_operand() {
    static const base::Regex operand(
        R"(\G(?:([0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|([A-Za-z_][A-Za-z0-9_]*)([ \t\r\n]*\()?))");
    const auto sign = text_.substr(at_, 1);
    if (base::is_one_of(sign, {"+", "-", "("})) {
      // A sign is held without releasing anything, since its operand is still to come. That lets
      // 2^-1 work: the sign is emitted before the "^" and the result is 0.5.
      hold({sign == "(" ? Kind::Group : Kind::Prefix, sign, 1});
      ++at_;
      return true;
    }
    const auto match = operand.find(text_, at_);
    if (!match) return false;
    at_ = match->end;
    // The third group is the parenthesis after a name, with spaces allowed before it. It makes the
    // name a call, and the first argument must follow, so "max()" fails at byte 4.
    wants_operand_ = match->groups[3].has_value();
    if (wants_operand_) {
      hold({Kind::Call, (*match)[2], 1});
    } else {
      steps_.push_back({match->groups[1] ? Kind::Number : Kind::Variable, match->text()});
    }
    return true;
  }

  bool read_operator() {
    const Step step{Kind::Infix, text_.substr(at_, 1), 2};
    if (std::string_view("+-*/%^").contains(step.text)) {
      // Equal operators on the left are emitted first, so 8-3-2 is 3. For "^" the bar is one
      // higher and the earlier one waits, so 2^3^2 is 2^9 = 512.
      release(step.precedence() + (step.text == "^" ? 1 : 0));
      hold(step);
    } else if (open_ == 0 ||
               !(step.text == ")" ? close_parenthesis() : step.text == "," && next_argument())) {
      return false;
    }
    // A closing parenthesis completes a value, so an operator must follow; after an operator or a
    // comma comes an operand.
    wants_operand_ = step.text != ")";
    ++at_;
    return true;
  }

  // Needs an open parenthesis, which parse has checked: after the release it is on top of the
  // stack. A call is emitted with its argument count, a plain group just disappears.
  bool close_parenthesis() {
    release(1);
    if (held_.back().kind == Kind::Call) steps_.push_back(held_.back());
    held_.pop_back();
    --open_;
    return true;
  }

  bool next_argument() {
    release(1);
    // A call starts at 1 operand and each comma adds one, so max(1,2,3) ends with 3.
    ++held_.back().operands;
    return held_.back().kind == Kind::Call;
  }

  void hold(Step step) {
    if (step.precedence() == 0) ++open_;
    held_.push_back(step);
  }

  /// Emits the waiting operators that bind at least as tightly as `precedence`.
  void release(int precedence) {
    for (; !held_.empty() && held_.back().precedence() >= precedence; held_.pop_back())
      steps_.push_back(held_.back());
  }

  std::string_view text_;
  std::size_t at_ = 0;
  /// Tokens read so far; errors of pairing name the token.
  std::size_t tokens_ = 0;
  bool wants_operand_ = true;
  // The number of groups and calls in held_; hold and close_parenthesis keep it in step.
  std::size_t open_ = 0;
  std::vector<Step> held_;
  std::vector<Step> steps_;
};

double signum(double x) {
  // Zero follows its sign bit: 0 gives 1 and -0 gives -1.
  return std::isnan(x) ? x : std::copysign(1.0, x);
}

Result<double> call(std::string_view name, std::span<const double> args) {
  // "ln" is the natural logarithm and "log" the one to base 10.
  static const std::map<std::string_view, double (*)(double)> unary = {
      {"sqrt", ::sqrt},   {"exp", ::exp},     {"ln", ::log},      {"log", ::log10},
      {"abs", ::fabs},    {"sin", ::sin},     {"cos", ::cos},     {"tan", ::tan},
      {"asin", ::asin},   {"acos", ::acos},   {"atan", ::atan},   {"sinh", ::sinh},
      {"cosh", ::cosh},   {"tanh", ::tanh},   {"asinh", ::asinh}, {"acosh", ::acosh},
      {"atanh", ::atanh}, {"floor", ::floor}, {"ceil", ::ceil},   {"round", ::round},
      {"signum", signum}};

  // fmax and fmin pass over NaN when the other value is a number, so max(3, 0/0) is 3.
  if (name == "max") return std::accumulate(args.begin(), args.end(), -HUGE_VAL, ::fmax);
  if (name == "min") return std::accumulate(args.begin(), args.end(), HUGE_VAL, ::fmin);
  if (name != "atan2" && !unary.contains(name)) return std::unexpected("Unknown function");
  const std::size_t expected = name == "atan2" ? 2 : 1;
  if (args.size() != expected) return fail("Expected {} arguments", expected);
  return name == "atan2" ? std::atan2(args[0], args[1]) : unary.at(name)(args[0]);
}

// Division by zero is no error but gives an infinity or NaN. The remainder takes the sign of `a`:
// -7 % 3 is -1. The default case is "^", the only other operator that read_operator accepts.
double apply(char sign, double a, double b) {
  switch (sign) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/': return a / b;
    case '%': return std::fmod(a, b);
    default: return std::pow(a, b);
  }
}

Result<double> look_up(std::string_view name, const Numbers& numbers) {
  // Bound names come first, so a variable called "e" hides the constant.
  if (const auto bound = numbers.find(name); bound != numbers.end()) return bound->second;
  if (name == "pi") return std::numbers::pi;
  if (name == "e") return std::numbers::e;
  return fail("Evaluation error: unknown variable `{}`.", name);
}

Result<double> value_of(const Step& step, std::span<const double> operands,
                        const Numbers& numbers) {
  switch (step.kind) {
    case Step::Kind::Number: return *base::parse_double(step.text);
    case Step::Kind::Variable: return look_up(step.text, numbers);
    case Step::Kind::Prefix: return step.text == "-" ? -operands[0] : operands[0];
    case Step::Kind::Infix: return apply(step.text.front(), operands[0], operands[1]);
    // Only calls get here, as a group is never emitted as a step.
    default:
      return with_context(call(step.text, operands),
                          fmt::format("Evaluation error: function `{}`", step.text));
  }
}

}  // namespace

Result<double> evaluate(std::string_view expression, const Numbers& numbers) {
  const auto steps = TRY(Parser(expression).parse());
  std::vector<double> stack;
  for (const auto& step : steps) {
    // The operands are a view of the top of the stack, so the value must be computed before the
    // stack shrinks. For 2+3*4 the stack goes 2, 3, 4, then 2, 12, then 14.
    const double value = TRY(value_of(step, std::span(stack).last(step.operands), numbers));
    stack.resize(stack.size() - step.operands);
    stack.push_back(value);
  }
  return stack.back();
}

}  // namespace velmar_desktop::tools::calc
