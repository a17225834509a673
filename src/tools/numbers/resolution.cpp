/*
 * Rewrites the text of an expression, putting a chosen branch or a computed number in place of a
 * call. The aggregate and financial functions share one loop, `resolve`, which finds calls by
 * name, splits off their arguments and hands them to a function for the value. Conditionals have a
 * loop of their own, since they paste text and not a value. Arguments are views into the text
 * being rewritten, so they are used up before each replacement. The first error ends the work.
 */
#include "tools/numbers/resolution.h"

#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <span>

#include "base/number.h"
#include "base/text.h"
#include "tools/numbers/statistics.h"

namespace velmar_desktop::tools::calc {
namespace {

constexpr int MAX_CONDITIONALS = 10;
constexpr int AGGREGATION_PASSES = 20;
constexpr int FINANCIAL_PASSES = 10;
constexpr int IRR_ITERATIONS = 200;
// Serves both as the margin for `==`, `!=` and plain numbers in conditions and as the step size at
// which the IRR search stops, so a change moves both.
constexpr double TOLERANCE = 1e-10;
constexpr double ALMOST_ZERO = 1e-15;

using Args = std::span<const std::string_view>;
using Function = std::function<Result<double>(std::string_view name, Args)>;

// Cuts at commas outside parentheses: `1, max(2, 3)` gives `1` and `max(2, 3)`. Empty text gives
// one empty argument, so `args.front()` is valid for each call read.
std::vector<std::string_view> split_args(std::string_view text) {
  std::vector<std::string_view> args;
  std::ptrdiff_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    depth += (text[i] == '(') - (text[i] == ')');
    if (text[i] != ',' || depth != 0) continue;
    args.push_back(base::trim(text.substr(start, i - start)));
    start = i + 1;
  }
  args.push_back(base::trim(text.substr(start)));
  return args;
}

// `open` must be the index of a `(`: the depth is unsigned and has to reach 1 before a `)` lowers
// it.
std::optional<std::size_t> find_matching_paren(std::string_view text, std::size_t open) {
  for (std::size_t i = open, depth = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return i;
  }
  return std::nullopt;
}

Result<double> eval_sub(std::string_view text, const Numbers& numbers) {
  return with_context(evaluate(base::trim(text), numbers),
                      fmt::format("Error evaluating '{}'", text));
}

Result<std::vector<double>> eval_all(Args args, const Numbers& numbers) {
  std::vector<double> values;
  for (const auto arg : args) values.push_back(TRY(eval_sub(arg, numbers)));
  return values;
}

struct Call {
  std::vector<std::string_view> args;
  std::size_t size;
};

// `start` is where the name begins, and a `(` must follow the name. The size runs from `start`
// past the closing parenthesis: 9 for `sum(1, 2)`. The arguments are views into `text` and do not
// survive a change to it.
Result<Call> read_call(std::string_view text, std::size_t start, std::string_view name) {
  const auto open = start + name.size();
  const auto close = find_matching_paren(text, open);
  if (!close) return fail("Unmatched parenthesis in {}()", name);
  return Call{split_args(text.substr(open + 1, *close - open - 1)), *close + 1 - start};
}

/// Replaces the first call of `name`; false when there is none.
Result<bool> replace_function_call(std::string& text, std::string_view name,
                                   const Function& function) {
  const auto ends_name = [](char c) {
    return c == '_' || base::is_ascii_alpha(c) || base::is_ascii_digit(c);
  };
  const auto opening = fmt::format("{}(", name);
  auto start = text.find(opening);
  // A search for `pv(` also hits the end of `npv(`; the letter before the hit shows that the name
  // is longer, and the search goes on.
  while (start != text.npos && start > 0 && ends_name(text[start - 1]))
    start = text.find(opening, start + 1);
  if (start == text.npos) return false;

  const auto call = TRY(read_call(text, start, name));
  const double value = TRY(function(name, call.args));
  const auto digits = base::format_double(value);
  // Parentheses keep a minus sign apart from an operator before it: `3-min(-2, 1)` becomes
  // `3-(-2)`.
  text.replace(start, call.size, digits.starts_with('-') ? "(" + digits + ")" : digits);
  return true;
}

// A pass replaces at most one call of each name, and the loop ends after a pass that finds none.
// `passes` thus also limits how many calls of one name are replaced; those beyond it stay in the
// text.
Result<std::string> resolve(std::string text, std::initializer_list<std::string_view> names,
                            int passes, const Function& function) {
  for (bool replaced = true; replaced && passes > 0; --passes) {
    replaced = false;
    for (const auto name : names) replaced |= TRY(replace_function_call(text, name, function));
  }
  return text;
}

Result<bool> holds(std::string_view condition, const Numbers& numbers) {
  // Signs of two characters come first, or `2>=1` would be cut at `>` and leave `=1` to evaluate.
  for (const std::string_view sign : {">=", "<=", "!=", "==", ">", "<"}) {
    const auto at = condition.find(sign);
    if (at == condition.npos) continue;
    const double left = TRY(eval_sub(base::trim(condition.substr(0, at)), numbers));
    const double right = TRY(eval_sub(base::trim(condition.substr(at + sign.size())), numbers));
    // Equality allows for rounding, so `0.1+0.2 == 0.3` holds; the ordering signs below compare
    // exactly.
    if (sign == "!=") return std::abs(left - right) > TOLERANCE;
    if (sign == "==") return std::abs(left - right) < TOLERANCE;
    return (sign.ends_with('=') && left == right) ||
           (sign.starts_with('>') ? left > right : left < right);
  }
  // Without a sign the condition is a number, true unless it is practically zero.
  return std::abs(TRY(eval_sub(condition, numbers))) > TOLERANCE;
}

/// The array that the only argument names, or the values of all arguments.
Result<std::vector<double>> data_of(std::string_view name, Args args, const Numbers& numbers,
                                    const Arrays& arrays) {
  const auto unresolved = [&](auto arg) {
    return fail("Cannot resolve argument '{}' in {}()", arg, name);
  };
  if (const auto array = arrays.find(args.front()); array != arrays.end()) {
    if (args.size() > 1) return unresolved(args[1]);
    return array->second;
  }
  std::vector<double> values;
  for (const auto arg : args) {
    const auto value = eval_sub(arg, numbers);
    // The evaluator's own message gives way to one that names the function.
    if (!value) return unresolved(arg);
    values.push_back(*value);
  }
  return values;
}

// Takes an array and a percentile, or plain values with the percentile last. `percentile(10, 20,
// 30, 50)` evaluates all four, drops the 50 from the data and takes the middle of 10, 20 and 30,
// which is 20.
Result<double> percentile(Args args, const Numbers& numbers, const Arrays& arrays) {
  const bool of_array = arrays.contains(args.front());
  if (of_array && args.size() > 2)
    return fail("Cannot resolve argument '{}' in percentile()", args[2]);
  auto data = TRY(data_of("percentile", of_array ? args.first(1) : args, numbers, arrays));
  if (args.size() < 2) return std::unexpected("percentile() requires data and a percentile value");

  const double percent = TRY(eval_sub(args.back(), numbers));
  if (!of_array) data.pop_back();
  return statistics::compute_percentile(statistics::sorted(data), percent);
}

Result<double> aggregate(std::string_view name, Args args, const Numbers& numbers,
                         const Arrays& arrays) {
  // Branches off first because its last argument is not data.
  if (name == "percentile") return percentile(args, numbers, arrays);
  const auto data = TRY(data_of(name, args, numbers, arrays));
  if (name == "sum") return statistics::sum(data);
  if (name == "avg") return statistics::mean(data);
  if (name == "median") return statistics::median(statistics::sorted(data));
  if (name == "count") return static_cast<double>(data.size());
  if (name == "stdev") return statistics::standard_deviation(data);
  // `fmin` and `fmax` prefer a number to NaN, so a NaN among the data does not spread into the
  // result. The last line serves `max`, the one name left.
  if (name == "min") return std::accumulate(data.begin(), data.end(), HUGE_VAL, ::fmin);
  return std::accumulate(data.begin(), data.end(), -HUGE_VAL, ::fmax);
}

/// Newton's method on the net present value.
std::optional<double> compute_irr(std::span<const double> flows) {
  constexpr double SMALLEST_FACTOR = 1e-30;
  // For flows of -100 and 110 this starting rate already brings the value to about 0, so the first
  // step is tiny and about 0.1 is returned.
  double rate = 0.1;
  for (int i = 0; i < IRR_ITERATIONS; ++i) {
    double value = 0;
    double slope = 0;
    for (double period = 0; const double flow : flows) {
      const double factor = std::pow(1 + rate, period);
      // Near a rate of -1 the factor vanishes, and dividing by it would blow up the sums.
      if (std::abs(factor) < SMALLEST_FACTOR) return std::nullopt;
      value += flow / factor;
      // Adds the derivative of `flow / (1 + rate)^period`. The period moves on here, after the
      // factor has used it.
      slope -= period++ * flow / (factor * (1 + rate));
    }
    // A flat slope would throw the next rate far off, so the search gives up.
    if (std::abs(slope) < ALMOST_ZERO) return std::nullopt;
    const double previous = std::exchange(rate, rate - value / slope);
    if (std::abs(rate - previous) < TOLERANCE) return rate;
  }
  return std::nullopt;
}

// Discounts the first flow by one period, where the IRR sum leaves it as it is: at a rate of 0.1 a
// single flow of 110 gives 100.
double net_present_value(double rate, std::span<const double> flows) {
  double value = 0;
  for (double period = 1; const double flow : flows) value += flow / std::pow(1 + rate, period++);
  return value;
}

double annuity(std::string_view name, double rate, double periods, double amount) {
  // At a rate of zero the formulas below would come to 0 / 0, so their limits are used: `pmt(0,
  // 12, 1200)` is -100.
  if (std::abs(rate) < ALMOST_ZERO) return name == "pmt" ? -amount / periods : -amount * periods;
  if (name == "pmt") return -amount * rate / (1 - std::pow(1 + rate, -periods));
  if (name == "pv") return -amount * (1 - std::pow(1 + rate, -periods)) / rate;
  return -amount * (std::pow(1 + rate, periods) - 1) / rate;
}

// Has to pass before `financial` indexes into the values: `npv` and `irr` take two or more
// arguments, the others exactly three.
Result<> check_count(std::string_view name, std::size_t count) {
  if (name == "npv" || name == "irr") {
    if (count >= 2) return {};
    return fail("{}() requires {}", name,
                name == "npv" ? "rate and at least one cash flow" : "at least 2 cash flows");
  }
  if (count == 3) return {};
  return fail("{}() requires 3 arguments: {}", name,
              name == "pmt"    ? "rate, nper, pv"
              : name == "cagr" ? "begin_value, end_value, periods"
                               : "rate, nper, pmt");
}

Result<double> financial(std::string_view name, Args args, const Numbers& numbers) {
  TRY(check_count(name, args.size()));
  const auto values = TRY(eval_all(args, numbers));
  if (name == "npv") return net_present_value(values[0], std::span(values).subspan(1));
  if (name == "irr") {
    if (const auto rate = compute_irr(values)) return *rate;
    return std::unexpected("IRR did not converge");
  }
  if (name != "cagr") return annuity(name, values[0], values[1], values[2]);
  if (std::abs(values[0]) < ALMOST_ZERO)
    return std::unexpected("cagr(): begin_value cannot be zero");
  // The steady growth per period: from 100 to 121 over 2 periods it is 1.21^0.5 - 1 = 0.1.
  return std::pow(values[1] / values[0], 1 / values[2]) - 1;
}

}  // namespace

// An `if` nested in the chosen branch is pasted along with it and found by a later round. The
// other branch is dropped without being evaluated, so an expression that would fail there does no
// harm. Calls beyond the limit stay in the text.
Result<std::string> resolve_conditionals(std::string text, const Numbers& numbers) {
  for (int i = 0; i < MAX_CONDITIONALS; ++i) {
    const auto start = text.find("if(");
    if (start == text.npos) break;
    const auto call = TRY(read_call(text, start, "if"));
    if (call.args.size() != 3)
      return std::unexpected("if() requires exactly 3 arguments: condition, then, else");
    const bool chosen = TRY(holds(call.args[0], numbers));
    // The parentheses hold the branch together: `2*if(3>1, 4+1, 0)` becomes `2*(4+1)`.
    text.replace(start, call.size, fmt::format("({})", call.args[chosen ? 1 : 2]));
  }
  return text;
}

Result<std::string> resolve_aggregations(std::string text, const Numbers& numbers,
                                         const Arrays& arrays) {
  return resolve(std::move(text),
                 {"sum", "avg", "median", "count", "stdev", "percentile", "min", "max"},
                 AGGREGATION_PASSES,
                 [&](auto name, Args args) { return aggregate(name, args, numbers, arrays); });
}

Result<std::string> resolve_financial_functions(std::string text, const Numbers& numbers) {
  return resolve(std::move(text), {"pmt", "pv", "fv", "npv", "irr", "cagr"}, FINANCIAL_PASSES,
                 [&](auto name, Args args) { return financial(name, args, numbers); });
}

}  // namespace velmar_desktop::tools::calc
