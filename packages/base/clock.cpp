/*
 * Gives the process its time and its sleeps through one clock that can be replaced. The free
 * functions look up the installed clock at each call, so a change takes effect from the next call
 * on. The installed clock is not owned and must outlive its use.
 */
#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace base {
namespace {

constinit Clock system_clock;
// Both are set at compile time, so code that runs before main finds a clock too.
constinit std::atomic<Clock*> installed_clock = &system_clock;

}  // namespace

Instant Clock::now() {
  return std::chrono::steady_clock::now();
}

WallTime Clock::wall_now() {
  return std::chrono::system_clock::now();
}

bool Clock::sleep_for(Duration duration, std::stop_token stop) {
  // Nobody else knows this mutex, and the condition is never true, so only the timeout or the stop
  // token ends the wait; a spurious wakeup goes back to sleep.
  std::mutex mutex;
  std::unique_lock lock(mutex);
  std::condition_variable_any().wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void Clock::install(Clock* clock) {
  installed_clock = clock != nullptr ? clock : &system_clock;
}

Instant now() {
  return installed_clock.load()->now();
}

WallTime wall_now() {
  return installed_clock.load()->wall_now();
}

bool sleep_for(Duration duration, std::stop_token stop) {
  return installed_clock.load()->sleep_for(duration, std::move(stop));
}

std::uint64_t to_millis(Duration duration) {
  // The result is unsigned, so a negative span would wrap to a huge number without the clamp.
  return std::max<std::int64_t>(duration / std::chrono::milliseconds(1), 0);
}

std::uint64_t millis_since(Instant start) {
  return to_millis(now() - start);
}

std::uint64_t seconds_since(Instant start) {
  return millis_since(start) / 1000;
}

std::uint64_t unix_millis(WallTime time) {
  return to_millis(time.time_since_epoch());
}

std::uint64_t unix_seconds(WallTime time) {
  return unix_millis(time) / 1000;
}

}  // namespace base
