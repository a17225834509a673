/*
 * Holds off the machine's sleep on request, and finds out by polling that it has slept. The hold
 * is an open descriptor inside the shared state, which is reached only through its lock. The
 * listener is a separate task that compares clock readings and needs no hold.
 */
#include "power/power.h"

#include <ctime>

#include "base/log.h"
#include "base/number.h"

namespace velmar_desktop::power {
namespace {

using namespace std::chrono_literals;

constexpr base::Logger LOG("velmar_desktop::power");
constexpr base::Logger PLATFORM_LOG("velmar_desktop::power::platform");
constexpr const char* HOLD_REASON = "VelMar relay must stay active for mobile";
constexpr auto TICK = 2s;
// A waking poll may come late by some seconds without being taken for sleep. A minute's sleep
// makes a gap of about 62s and is reported; one of 3s makes about 5s and is not.
constexpr auto LONGEST_WAKING_GAP = 8s;

/// The steady clock stands still while the machine sleeps; this one does not.
base::Duration time_since_boot() {
  timespec time{};
  ::clock_gettime(CLOCK_BOOTTIME, &time);
  return std::chrono::seconds(time.tv_sec) + base::Duration(time.tv_nsec);
}

}  // namespace

Result<> power_hold_internal(PowerState& state, platform::AppHandle& app) {
  const auto inhibitor = state.lock();
  // The lock stays held from this check until the new hold is stored, so two callers cannot both
  // acquire one.
  if (inhibitor->assertion) return {};
  auto assertion = app.inhibit_sleep(HOLD_REASON);
  if (!assertion) return fail("IOPMAssertionCreateWithName failed with code {}", assertion.error());
  PLATFORM_LOG.info("Sleep prevention: assertion acquired (id={})", assertion->descriptor());
  inhibitor->assertion = std::move(*assertion);
  return {};
}

void release_hold(PowerState& state) {
  // The lock is released once the exchange is done; the descriptor closes at the end of this
  // block, after the log has read its number.
  if (const auto assertion = std::exchange(state.lock()->assertion, std::nullopt)) {
    PLATFORM_LOG.info("Sleep prevention: assertion released (id={})", assertion->descriptor());
  }
}

bool is_held(PowerState& state) {
  return state.lock()->assertion.has_value();
}

void disable_app_nap() {
  LOG.info("App Nap: nothing to disable on this system");
}

void register_sleep_listener(platform::AppHandle& app) {
  app.tasks().spawn("sleep listener", [&app](const std::stop_token& stop) {
    auto last = time_since_boot();
    while (base::sleep_for(TICK, stop)) {
      const auto now = time_since_boot();
      // The new reading replaces the old one in the same step, so the time spent reporting counts
      // towards the next gap.
      report_gap(app, now - std::exchange(last, now));
    }
  });
  LOG.info("Sleep/wake listener registered (poll-based)");
}

void report_gap(platform::AppHandle& app, base::Duration gap) {
  if (gap <= LONGEST_WAKING_GAP) return;
  LOG.info("Sleep/wake detected (poll gap: {}s)",
           base::format_double(std::chrono::duration<double>(gap).count()));
  // Both events go out after the wake, back to back, since the poll cannot run while the machine
  // sleeps.
  app.emit("power:will-sleep", "null");
  app.emit("power:did-wake", "null");
}

}  // namespace velmar_desktop::power
