/*
 * Reduces lists of doubles to sums, means, spread and ranks. The percentile and the median read by
 * position and so need the output of `sorted`, while the others take values in any order.
 */
#include "tools/numbers/statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/number.h"

namespace velmar_desktop::tools::statistics {

double sum(std::span<const double> values) {
  return std::accumulate(values.begin(), values.end(), 0.0);
}

double mean(std::span<const double> values) {
  return sum(values) / static_cast<double>(values.size());
}

double standard_deviation(std::span<const double> values) {
  if (values.size() < 2) return 0;
  const double centre = mean(values);
  double squares = 0;
  for (const double value : values) squares += (value - centre) * (value - centre);
  // Divides by one less than the count: 2, 4 and 6 give squares of 8 and a deviation of 2.
  return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

std::vector<double> sorted(std::vector<double> values) {
  // Plain `<` is no valid sort order once NaN is present, so NaN gets a place of its own.
  std::ranges::stable_sort(
      values, [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  return values;
}

double compute_percentile(std::span<const double> sorted_values, double percentile) {
  if (sorted_values.size() < 2) return sorted_values.empty() ? 0 : sorted_values.front();
  const double rank = static_cast<double>(sorted_values.size() - 1) * (percentile / 100);
  // For 10, 20, 30, 40 at 25 the rank is 0.75, between positions 0 and 1, which gives 17.5. The
  // saturating cast turns a negative rank into 0.
  const auto low = base::saturating_cast<std::size_t>(std::floor(rank));
  const auto high = base::saturating_cast<std::size_t>(std::ceil(rank));
  if (high >= sorted_values.size()) return sorted_values.back();
  if (low == high) return sorted_values[low];
  return sorted_values[low] +
         (sorted_values[high] - sorted_values[low]) * (rank - static_cast<double>(low));
}

double median(std::span<const double> sorted_values) {
  const auto middle = sorted_values.size() / 2;
  if (sorted_values.size() % 2 == 1) return sorted_values[middle];
  return (sorted_values[middle - 1] + sorted_values[middle]) * 0.5;
}

}  // namespace velmar_desktop::tools::statistics
