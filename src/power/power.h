#pragma once

/// Keeps the machine awake for work that the user's phone relays, and notices when it has slept.

#include <optional>

#include "base/guarded.h"
#include "platform/app_handle.h"

namespace velmar_desktop::power {

struct SleepInhibitor {
  /// Present while held; closing it ends the hold.
  std::optional<base::File> assertion;
};

/// The one hold of the process, shared by start-up and the window's commands.
using PowerState = base::Guarded<SleepInhibitor>;

/// Does nothing when the hold is held already.
Result<> power_hold_internal(PowerState& state, platform::AppHandle& app);
void release_hold(PowerState& state);
bool is_held(PowerState& state);

/// Linux does not slow hidden applications down, so this takes no hold of its own: one would keep
/// the machine awake after `release_hold`.
void disable_app_nap();

/// Starts the task that tells the window, after a wake, that the machine has slept.
void register_sleep_listener(platform::AppHandle& app);
/// Sends the sleep and wake events when `gap`, the time between two ticks, is too long for a tick.
void report_gap(platform::AppHandle& app, base::Duration gap);

}  // namespace velmar_desktop::power
