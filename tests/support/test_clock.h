#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"

namespace support {

/// The process's clock while it lives. It runs with real time, but a sleep only moves it on.
/// Declare it before anything that owns threads.
class TestClock : public base::Clock {
 public:
  TestClock() { install(this); }
  ~TestClock() override { install(nullptr); }

  base::Instant now() override { return Clock::now() + ahead_.load(); }
  base::WallTime wall_now() override { return Clock::wall_now() + ahead_.load(); }
  bool sleep_for(base::Duration duration, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    sleeps_.lock()->push_back(base::to_millis(duration));
    advance(duration);
    return true;
  }

  void advance(base::Duration duration) {
    auto before = ahead_.load();
    while (!ahead_.compare_exchange_weak(before, before + duration)) {
    }
  }
  /// In milliseconds.
  std::vector<std::uint64_t> sleeps() { return *sleeps_.lock(); }

 private:
  std::atomic<base::Duration> ahead_{};
  base::Guarded<std::vector<std::uint64_t>> sleeps_;
};

/// The process's clock while it lives, running `VELMAR_TEST_TIME_SCALE` times slower than real
/// time, or with it where that is unset: a guest on an emulated processor sets it, so that the
/// product's bounds on a command hold in that processor's time, as they would on a real one.
/// Declare it before anything that owns threads.
class ProcessorTime : public base::Clock {
 public:
  ProcessorTime() {
    if (scale_ > 1) install(this);
  }
  ~ProcessorTime() override {
    if (scale_ > 1) install(nullptr);
  }

  base::Instant now() override { return started_ + (Clock::now() - started_) / scale_; }

 private:
  static long scale_of_environment() {
    const char* scale = std::getenv("VELMAR_TEST_TIME_SCALE");
    return scale != nullptr ? std::max(std::strtol(scale, nullptr, 10), 1L) : 1;
  }

  long scale_ = scale_of_environment();
  base::Instant started_ = Clock::now();
};

}  // namespace support
