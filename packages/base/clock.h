#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace base {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

/// Where the process takes its time from. This one is the system's.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now();
  virtual WallTime wall_now();
  virtual bool sleep_for(Duration duration, std::stop_token stop);

  /// Makes `clock` the clock of the process; null brings the system's back.
  static void install(Clock* clock);
};

Instant now();
WallTime wall_now();
/// False when `stop` ended the sleep, or had fired before.
bool sleep_for(Duration duration, std::stop_token stop);

/// Whole units; a span below zero counts as 0.
std::uint64_t to_millis(Duration duration);
std::uint64_t millis_since(Instant start);
std::uint64_t seconds_since(Instant start);
std::uint64_t unix_seconds(WallTime time = wall_now());
std::uint64_t unix_millis(WallTime time = wall_now());

}  // namespace base
