#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <linux/filter.h>

#include "sandbox/policy/policy.h"
#include "sandbox/program/grants.h"

namespace velmar_desktop::sandbox {

/// The kernel's Landlock version, or a lower one that VELMAR_SANDBOX_LANDLOCK_ABI names, so that
/// the ways around the rights that older kernels lack can be tried on any machine. The command
/// does not inherit the setting. Throws `std::system_error` without Landlock.
long landlock_version();

/// Whether the signals of a command so confined must be judged by another process.
bool signals_need_judging(long version, bool contained);

/// What binds a command to its policy, made before the command's own process starts, which then
/// only has to put it in force.
struct Confinement {
  /// Landlock's rules.
  int files = -1;
  /// The filter of calls, as the kernel takes it.
  std::vector<sock_filter> calls;
  /// Whether the signals that the command sends are judged by another process.
  bool judged = false;
};

/// Landlock's rules for the policy, whose `grants` are given, not yet in force. Throws
/// `std::system_error`.
int files_ruleset(const Policy& policy, const std::vector<Grant>& grants, long version);

/// The same made in steps, which may run on two threads at once: a ruleset with no rule yet, and
/// the rules of the `grants` whose paths `which` picks. A rule names what stands at its path when
/// it is added. Throw `std::system_error`.
int new_ruleset(const Policy& policy, long version);
void add_rules(int ruleset, const Policy& policy, const std::vector<Grant>& grants, long version,
               const std::function<bool(const std::filesystem::path&)>& which);

/// A rule that lets the command read and write all below `folder`, an open folder that no path of
/// its own need reach. Throws `std::system_error`.
void add_own_folder_rule(int ruleset, const Policy& policy, int folder, long version);

/// The filter of calls for the policy, which depends on no file. With `supervised`, the calls that
/// may change a file or a name go to a `ChangeSupervisor`. Throws `std::system_error`.
std::vector<sock_filter> call_filter(const Policy& policy, long version, bool contained,
                                     bool supervised = false);

/// Whether Landlock `version` guards truncation.
bool guards_truncation(long version);

/// Empties every set of capabilities of this process. Throws `std::system_error`.
void drop_capabilities();

/// Binds this process, which supervises a command's changes, to Landlock's rules `files` (those of
/// the command's ordinary policy) for good, without a filter of calls, and drops its capabilities,
/// so that no change that it makes for the command reaches further than the command itself could.
/// Throws `std::system_error`.
void confine_supervisor(int files);

/// Both; without namespaces, a guard answers the calls that the filter hands over. Throws
/// `std::system_error` when any part cannot be made.
Confinement prepare_confinement(const Policy& policy, const std::vector<Grant>& grants,
                                long version, bool contained);

/// Binds this process and all that it starts for good, as `confine_self` does.
int apply_confinement(const Confinement& confinement);

/// Binds this process and all that it starts to `policy`, whose `grants` are given, for good, with
/// the rights of Landlock `version`. `contained` says whether it runs in namespaces of its own,
/// which do part of the work. Throws `std::system_error` when any part of that cannot be done;
/// nothing may run then. Returns a seccomp notification descriptor when the signals that it sends
/// must be judged by another process, which `judge_signals` does; otherwise -1.
int confine_self(const Policy& policy, const std::vector<Grant>& grants, long version,
                 bool contained);

}  // namespace velmar_desktop::sandbox
