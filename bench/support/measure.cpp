/*
 * Times work as the median of repeated runs and prints figures beside their targets. In a quick
 * run the number of repeats drops to one. The reports only print, so a missed target changes no
 * result of the program.
 */
#include "bench/support/measure.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/core.h>

namespace bench {
namespace {

// Both words take four characters, so the lines stay aligned. A value that is not a number counts
// as a miss.
std::string_view verdict(double value, double limit) {
  return value <= limit ? "met " : "MISS";
}

}  // namespace

bool quick() {
  // Read once, at the first call; any value counts, even an empty one.
  static const bool is_quick = std::getenv("VELMAR_BENCH_QUICK") != nullptr;
  return is_quick;
}

int runs(int runs) {
  return quick() ? 1 : runs;
}

double median_ms(int runs, const std::function<void()>& work) {
  using Timer = std::chrono::steady_clock;
  std::vector<double> timings;
  // Qualified, because the parameter hides the function of the same name.
  for (int i = 0; i < bench::runs(runs); ++i) {
    const auto start = Timer::now();
    work();
    timings.push_back(std::chrono::duration<double, std::milli>(Timer::now() - start).count());
  }
  std::ranges::sort(timings);
  return timings[timings.size() / 2];
}

void report_ratio(Figure ours, Figure peer, double limit, std::string_view unit) {
  const double ratio = ours.value / peer.value;
  fmt::print("{} {}: {:.2f} {}; {}: {:.2f} {}; ratio {:.3f} (target: at most {:.3f})\n",
             verdict(ratio, limit), ours.name, ours.value, unit, peer.name, peer.value, unit, ratio,
             limit);
}

void report_bound(Figure ours, double limit, std::string_view unit) {
  fmt::print("{} {}: {:.2f} {} (target: at most {} {})\n", verdict(ours.value, limit), ours.name,
             ours.value, unit, limit, unit);
}

}  // namespace bench
