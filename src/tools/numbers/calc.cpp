/*
 * Evaluates an arithmetic expression with named numbers and arrays and returns the value as text.
 * The variables are first sorted into bindings; the expression is then rewritten in stages until
 * only plain arithmetic is left for evaluate. Formatting comes last and depends on whether a
 * precision was given.
 */
#include "tools/numbers/calc.h"

#include <cmath>

#include "base/number.h"
#include "embedded/tools/calc.json.h"
#include "tools/input.h"
#include "tools/numbers/resolution.h"

namespace velmar_desktop::tools::calc {
namespace {

constexpr std::uint64_t MAX_PRECISION = 65535;

struct Bindings {
  Numbers numbers;
  Arrays arrays;
};

// Numbers are bound as they are and booleans as 1 or 0. Non-numeric elements of an array are
// dropped, so [1, "x", 3] becomes [1, 3], and an array with nothing left is an error.
Result<Bindings> read_bindings(const Json& variables) {
  Bindings bindings;
  if (!variables.is_object()) return bindings;
  for (const auto& [name, value] : variables.items()) {
    if (const auto number = base::as_double(value)) bindings.numbers[name] = *number;
    if (const auto flag = base::as_bool(value)) bindings.numbers[name] = *flag ? 1 : 0;
    if (!value.is_array()) continue;

    auto& list = bindings.arrays[name];
    for (const auto& element : value) {
      if (const auto number = base::as_double(element)) list.push_back(*number);
    }
    if (list.empty()) return fail("Variable '{}' is an empty or non-numeric array", name);
  }
  return bindings;
}

// Each stage works on the text the one before it returned. evaluate receives the numbers but not
// the arrays, so array names must be gone from the text by then.
Result<double> calculate(std::string_view expression, const Bindings& bindings) {
  auto text = TRY(resolve_conditionals(std::string(expression), bindings.numbers));
  text = TRY(resolve_aggregations(std::move(text), bindings.numbers, bindings.arrays));
  text = TRY(resolve_financial_functions(std::move(text), bindings.numbers));
  return evaluate(text, bindings.numbers);
}

std::string format_rounded(double value, std::uint64_t precision) {
  const int decimals = static_cast<int>(std::min(precision, MAX_PRECISION));
  const double scale = std::pow(10.0, decimals);
  const double scaled = value * scale;
  // Rounds halves away from zero before formatting: 0.125 at precision 2 gives 12.5, then 13, then
  // 0.13. A large precision makes the scale or the product infinite, or NaN for zero; the value is
  // then formatted without this rounding.
  return base::format_fixed(std::isfinite(scaled) ? std::round(scaled) / scale : value, decimals);
}

}  // namespace

Json Calc::definition() const {
  return load_definition(embedded::tools_calc_json);
}

ToolResult Calc::execute(const Json& input, const ToolContext&) const {
  const auto expression = TRY(required_trimmed(input, "expression"));
  const auto bindings = TRY(read_bindings(base::member(input, "variables")));

  const double value = TRY(with_context(calculate(expression, bindings), "Calculation error"));
  const auto precision = base::get_u64(input, "precision");
  return ToolResult::success(precision ? format_rounded(value, *precision)
                                       : base::format_double(value));
}

}  // namespace velmar_desktop::tools::calc
