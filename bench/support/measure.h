#pragma once

/// A figure is a ratio against a peer that is measured in the same run. A miss is printed as one,
/// and fails nothing.
///
/// In a quick run (`scripts/bench --quick`, which sets VELMAR_BENCH_QUICK), each benchmark takes
/// each timing once, on small inputs: it shows that the benchmark still runs to the end, and its
/// figures mean nothing.

#include <functional>
#include <string_view>

namespace bench {

bool quick();
/// `runs`, or 1 in a quick run.
int runs(int runs);
/// `full`, or `small` in a quick run.
template <class T>
T sized(T full, T small) {
  return quick() ? small : full;
}

/// The median of `runs` timings of `work` (one in a quick run), in milliseconds.
double median_ms(int runs, const std::function<void()>& work);

struct Figure {
  std::string_view name;
  double value;
};

/// Prints one line; the target is met when `ours` is at most `limit` times `peer`.
void report_ratio(Figure ours, Figure peer, double limit, std::string_view unit = "ms");
/// Prints one line for a figure whose target is a bound of its own.
void report_bound(Figure ours, double limit, std::string_view unit = "ms");

}  // namespace bench
