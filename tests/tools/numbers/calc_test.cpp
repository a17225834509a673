/*
 * Evaluates expressions with a fixed set of variables and compares the printed text, so number
 * formatting is tested along with arithmetic. One table covers results and the other error
 * messages.
 */
#include "tools/numbers/calc.h"

#include "support/matchers.h"

namespace velmar_desktop::tools::calc {
namespace {

ToolResult calc(const std::string& expression, const Json& precision = {}) {
  // The "x" in `data` is ignored, leaving four numbers with the sum 100. `pi` replaces the
  // built-in constant, and `on` counts as 1.
  const auto variables =
      support::json(R"({"data":[10,"x",20,30,40],"debt":[-1,-2],"on":true,"pi":3})");
  return Calc().execute(
      {{"expression", expression}, {"variables", variables}, {"precision", precision}}, {});
}

TEST(Calc, ComputesAndPrintsExactly) {
  // The first case is -4 + 512 - 3 * 0.5: powers group from the right and bind before the minus
  // sign. A precision of 1.0 is not an integer and is ignored, or 0.25 would be rounded.
  // `sum(debt)^2` must square -3 as a whole, giving 9 and not -9. The 90th percentile lies at
  // position 0.9 * 3 = 2.7, so it is 30 + 0.7 * 10 = 37. The unchosen `junk` is not evaluated.
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"-2^2 + 2^3^2 - 7 % 4 * 2^-1", {}, "506.5"},
      {"0.1 + .2", {}, "0.30000000000000004"},
      {"1e23", {}, "100000000000000000000000"},
      {"0 / 0", {}, "NaN"},
      {"0 * -1", {}, "-0"},
      {"log(1000) + ln(e) + pi + on + max (1, 2)", {}, "10"},
      {"-2.5", 0, "-3"},
      {"0.125", 2, "0.13"},
      {"1/4", 1.0, "0.25"},
      {"avg(sum(data)) + median(data) + count(data)", {}, "129"},
      {"sum(debt)^2", {}, "9"},
      {"stdev(2, 4, 4, 4, 5, 5, 7, 9)", {}, "2.138089935299395"},
      {"percentile(data, 90)", {}, "37"},
      {"percentile(1, 2, 3, 4, 5, 25) + percentile(data, 1e300)", {}, "42"},
      {"if(on >= 1, if(pi != 3, 1, min(data)), junk) * 10", {}, "100"},
      {"if(0.00000000001, 1, 2)", {}, "2"},
      {"pmt(0.05/12, 360, 200000)", 2, "-1073.64"},
      {"npv(0.1, 100, 200, 300) + pv(0, 10, 100)", 2, "-518.41"},
      {"fv(0.05, 10, 100)", 2, "-1257.79"},
      {"irr(-1000, 300, 400, 500)", 4, "0.0890"},
      {"cagr(100, 200, 5)", 4, "0.1487"}};
  for (const auto& [expression, precision, answer] : cases)
    EXPECT_EQ(calc(expression, precision).content, answer) << expression;

  EXPECT_EQ(calc("2", 400).content, "2." + std::string(400, '0'));
  // Every decimal that was asked, past what the formatting library writes.
  EXPECT_EQ(calc("-2", 65535).content, "-2." + std::string(65535, '0'));
  // The double nearest to 1/3 has 54 decimals, so zeros fill the remaining 946.
  const auto third = calc("1/3", 1000).content;
  EXPECT_EQ(third, "0.333333333333333314829616256247390992939472198486328125" +
                       std::string(1000 - 54, '0'));
  // The smallest double is 2^-1074 and needs exactly 1074 decimals; "0." makes 1076 characters.
  const auto smallest = calc("5e-324", 1074).content;
  EXPECT_EQ(smallest.size(), 1076);
  EXPECT_TRUE(smallest.starts_with("0.000") && smallest.ends_with("447265625")) << smallest;
  // Nesting this deep would exhaust the stack if each bracket cost a recursive call.
  EXPECT_EQ(calc(std::string(100'000, '(') + "1" + std::string(100'000, ')')).content, "1");
}

TEST(Calc, SaysWhyItCannot) {
  // Positions count from 0: in `(1, 2)` the comma is token 2. `data` is defined, but a list is
  // known only inside functions that take one. Equal positive flows have no rate that brings them
  // to zero, so `irr` cannot converge.
  const std::pair<const char*, const char*> cases[] = {
      {" ", "Missing required parameter: expression"},
      {"1 2", "Unexpected token at byte 2."},
      {"(1, 2)", "RPN error: Unexpected comma at token 2"},
      {"atan2(1, (2, 3))", "RPN error: Unexpected comma at token 5"},
      {"2 * (1))", "RPN error: Mismatched right parenthesis at token 5."},
      {"((1", "Missing 2 right parentheses."},
      {"1 +", "Missing argument at the end"},
      {"data + 1", "unknown variable `data`."},
      {"round(2.4, 2)", "function `round`: Expected 1 arguments"},
      {"sum(avg(data))", "Cannot resolve argument 'avg(data)' in sum()"},
      {"max(data, 0)", "Cannot resolve argument '0' in max()"},
      {"percentile(data, 1, 2)", "Cannot resolve argument '2' in percentile()"},
      {"percentile(data)", "requires data and a percentile"},
      {"sum(1, 2", "Unmatched parenthesis in sum()"},
      {"if(1, 2)", "requires exactly 3 arguments"},
      {"irr(100, 100)", "Calculation error: IRR did not converge"},
      {"pv(1, 2)", "pv() requires 3 arguments: rate, nper, pmt"}};
  for (const auto& [expression, error] : cases) {
    const auto result = calc(expression);
    EXPECT_TRUE(result.is_error) << expression;
    EXPECT_THAT(result.content, testing::HasSubstr(error));
  }
}

}  // namespace
}  // namespace velmar_desktop::tools::calc
