/*
 * Stores settings in the shared state and drives the power hold. Arguments are read before the
 * lock is taken, so a missing or malformed one leaves the earlier settings whole.
 */
#include "commands/settings.h"

namespace velmar_desktop::commands {

Result<Answer> set_file_history_config(const Call& call) {
  tools::file_history::FileHistoryConfig config;
  config.enabled = TRY(call.arg<bool>("enabled"));
  config.max_versions = TRY(call.arg<std::uint64_t>("maxVersions"));
  config.max_storage_mb = TRY(call.arg<std::uint64_t>("maxStorageMb"));
  // When left out, this falls back to the default of a fresh config, not to the value now in
  // force.
  config.protected_days =
      TRY(call.arg<std::optional<std::uint64_t>>("protectedDays")).value_or(config.protected_days);
  call.core.state->lock()->file_history = config;
  return {};
}

Result<Answer> set_audit_config(const Call& call) {
  const bool enabled = TRY(call.arg<bool>("enabled"));
  const bool summary = TRY(call.arg<bool>("geminiSummary"));
  // One lock covers both writes, so no reader holding it sees a mixed pair.
  const auto state = call.core.state->lock();
  state->audit_enabled = enabled;
  state->audit_gemini_summary = summary;
  return {};
}

Result<Answer> power_hold(const Call& call) {
  TRY(power::power_hold_internal(*call.core.power, call.core.app));
  return {};
}

Result<Answer> power_release(const Call& call) {
  power::release_hold(*call.core.power);
  return {};
}

Result<Answer> power_status(const Call& call) {
  return Answer::of(power::is_held(*call.core.power));
}

}  // namespace velmar_desktop::commands
