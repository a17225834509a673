#pragma once

#include <span>
#include <vector>

namespace velmar_desktop::tools::statistics {

/// Added from left to right.
double sum(std::span<const double> values);
double mean(std::span<const double> values);
/// Of a sample; 0 for fewer than two values.
double standard_deviation(std::span<const double> values);
/// Ascending, with NaN after all numbers.
std::vector<double> sorted(std::vector<double> values);
/// Interpolates between the closest ranks. A percentile beyond either end gives that end.
double compute_percentile(std::span<const double> sorted_values, double percentile);
double median(std::span<const double> sorted_values);

}  // namespace velmar_desktop::tools::statistics
