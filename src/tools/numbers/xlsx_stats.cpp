/*
 * Reports on the numbers in one column of a sheet: summary figures, outliers and, on request, a
 * fitted line against a second column. `execute` gathers the values below the header row,
 * `summarize` computes the figures once, and the describing functions turn them into text that is
 * joined into one report. The regression reads the sheet again, since it needs pairs from the same
 * row and not the gathered values.
 */
#include "tools/numbers/xlsx_stats.h"

#include "base/number.h"
#include "tools/numbers/statistics.h"
#include "tools/numbers/workbooks.h"

namespace velmar_desktop::tools::xlsx_stats {
namespace {

using namespace xlsx::models;

constexpr int DECIMALS = 4;
constexpr double MAX_USUAL_ZSCORE = 3;
constexpr double FENCE_RANGES = 1.5;
constexpr std::size_t MAX_LISTED_OUTLIERS = 10;
// Below this the spread of the points along an axis counts as none.
constexpr double NO_SPREAD = 1e-10;

struct Summary {
  std::vector<double> sorted;
  double mean;
  double deviation;
  double q1;
  double median;
  double q3;
};

struct Point {
  double x;
  double y;
};

struct Line {
  double slope;
  double intercept;
  double r_squared;
};

std::string fixed(double value) {
  return base::format_fixed(value, DECIMALS);
}

std::optional<double> number_at(const Row& row, std::uint16_t column) {
  const auto* value = workbooks::value_at(row, column);
  if (value == nullptr) return std::nullopt;
  // A percentage enters as its stored number, and text counts if it parses as one; other kinds,
  // such as booleans, are skipped.
  if (value->kind == XlsxValue::Number || value->kind == XlsxValue::Percent) return value->number;
  return value->kind == XlsxValue::Text ? base::parse_double(value->text) : std::nullopt;
}

Summary summarize(const std::vector<double>& values) {
  // The quartiles read the sorted copy and have to be taken before it is moved into the result.
  auto sorted = statistics::sorted(values);
  const auto q1 = statistics::compute_percentile(sorted, 25);
  const auto median = statistics::compute_percentile(sorted, 50);
  const auto q3 = statistics::compute_percentile(sorted, 75);
  return {std::move(sorted),
          statistics::mean(values),
          statistics::standard_deviation(values),
          q1,
          median,
          q3};
}

std::string describe(const Summary& summary) {
  // The ends of the sorted values would not do: NaN sorts last, while `fmin` and `fmax` pass over
  // it.
  double min = std::numeric_limits<double>::infinity();
  double max = -min;
  for (const double value : summary.sorted) {
    min = std::fmin(min, value);
    max = std::fmax(max, value);
  }
  return fmt::format(
      "Count: {}\nMean: {}\nMedian: {}\nStd Dev: {}\nMin: {}\nMax: {}\nQ1 (25th): {}\n"
      "Q3 (75th): {}\n",
      summary.sorted.size(), fixed(summary.mean), fixed(summary.median), fixed(summary.deviation),
      fixed(min), fixed(max), fixed(summary.q1), fixed(summary.q3));
}

std::string describe_outliers(const Summary& summary, std::string_view method) {
  // With quartiles of 10 and 20 the reach is 15, so values below -5 or above 35 are outliers.
  const double reach = FENCE_RANGES * (summary.q3 - summary.q1);
  std::vector<double> outliers;
  std::ranges::copy_if(summary.sorted, std::back_inserter(outliers), [&](double value) {
    // Any method but `zscore` uses the quartile fences. A single value has a deviation of 0, and 0
    // / 0 gives NaN, which is not above the limit, so it is not flagged.
    return method == "zscore"
               ? std::abs((value - summary.mean) / summary.deviation) > MAX_USUAL_ZSCORE
               : value < summary.q1 - reach || value > summary.q3 + reach;
  });
  if (outliers.empty()) return fmt::format("\nNo outliers detected ({} method).\n", method);

  auto out = fmt::format("\nOutliers ({} method): {} values\n", method, outliers.size());
  const auto shown = std::min(outliers.size(), MAX_LISTED_OUTLIERS);
  // Outliers keep the ascending order of the sorted values, so a list that is cut shows the
  // smallest ones.
  for (const double value : std::span(outliers).first(shown)) out += "  - " + fixed(value) + '\n';
  if (shown < outliers.size()) out += fmt::format("  [... {} more]\n", outliers.size() - shown);
  return out;
}

/// The sums are taken around the means: sums of squares of large values would cancel to noise.
Line linear_regression(std::span<const Point> points) {
  const auto count = static_cast<double>(points.size());
  // For (1, 2), (2, 4) and (3, 6) the means are 2 and 4, `xx` is 2 and `xy` is 4, which gives a
  // slope of 2 and an intercept of 0.
  Point mean{};
  for (const auto& [x, y] : points) mean = {mean.x + x, mean.y + y};
  mean = {mean.x / count, mean.y / count};
  double xx = 0;
  double xy = 0;
  double total = 0;
  for (const auto& [x, y] : points) {
    xx += (x - mean.x) * (x - mean.x);
    xy += (x - mean.x) * (y - mean.y);
    total += (y - mean.y) * (y - mean.y);
  }
  // Points that practically share one x have no slope; a flat line through the mean y is returned
  // instead of dividing by about zero.
  if (count * xx < NO_SPREAD) return {0, mean.y, 0};

  const double slope = xy / xx;
  const double intercept = mean.y - slope * mean.x;
  double residual = 0;
  for (const auto& [x, y] : points) residual += std::pow(y - (slope * x + intercept), 2);
  // When y does not vary, the fitted line matches it and R-squared is set to 1, where the quotient
  // could be 0 / 0.
  return {slope, intercept, total < NO_SPREAD ? 1 : 1 - residual / total};
}

std::string describe_regression(const Sheet& sheet, std::uint16_t y_column, const Json& input) {
  const auto letters = base::get_string(input, "regression_column");
  const auto x_column = letters ? xlsx::letter_to_col(*letters) : std::nullopt;
  // The regression is an extra: without a usable column, or with fewer than two complete rows, it
  // is left out and the rest of the report stands.
  if (!x_column) return "";
  std::vector<Point> points;
  for (const auto& row : workbooks::below_header(sheet)) {
    const auto x = number_at(row, *x_column);
    const auto y = number_at(row, y_column);
    // A row counts only if both cells are numeric, so there can be fewer points than values in the
    // summary.
    if (x && y) points.push_back({*x, *y});
  }
  if (points.size() < 2) return "";
  const auto line = linear_regression(points);
  return fmt::format(
      "\n### Linear Regression ({} vs {})\n\ny = {}x + {}\nR-squared: {}\nData points: {}\n",
      base::string_or(input, "column"), *letters, fixed(line.slope), fixed(line.intercept),
      fixed(line.r_squared), points.size());
}

}  // namespace

ToolResult XlsxStats::execute(const Json& input, const ToolContext& context) {
  // Asked for first, so that a missing path is reported before a missing column.
  TRY(required_string(input, "path"));
  const auto letters = TRY(required_string(input, "column"));
  const auto path = TRY(existing_path(input, context));
  const auto column = xlsx::letter_to_col(letters);
  // Checked before the workbook is loaded, so a wrong letter costs no parsing.
  if (!column) return fail("Invalid column letter: {}", letters);
  const auto workbook = TRY(workbooks::load(path, context, "xlsx_stats error"));
  const auto* sheet = workbooks::chosen_sheet(*workbook, input);
  if (sheet == nullptr) return fail("Sheet not found");

  std::vector<double> values;
  for (const auto& row : workbooks::below_header(*sheet)) {
    if (const auto value = number_at(row, *column)) values.push_back(*value);
  }
  // The summary needs at least one value: the mean of none would be 0 / 0.
  if (values.empty()) {
    return fail("No numeric values found in column {} of sheet '{}'", letters, sheet->name);
  }
  const auto summary = summarize(values);
  return ToolResult::success(fmt::format(
      "## Statistics for column {} (sheet '{}')\n\n{}{}{}", letters, sheet->name, describe(summary),
      describe_outliers(summary, base::string_or(input, "outlier_method", "iqr")),
      describe_regression(*sheet, *column, input)));
}

}  // namespace velmar_desktop::tools::xlsx_stats
