#pragma once

#include <sys/types.h>

namespace velmar_desktop::sandbox {

/// The calls that send a signal to a process or a group named by number.
inline constexpr int SIGNAL_CALLS = 5;
extern const int SIGNAL_CALL_NUMBERS[SIGNAL_CALLS];

class ChangeSupervisor;
class MetadataGuard;

/// Answers the calls of `listener` (a seccomp notification descriptor) that send a signal: those to
/// the process group `group`, which is the command's, go through; all others fail with EPERM. With
/// `changes`, it answers the calls that change files too, and with `metadata` those that change
/// their modes, owners or attributes. Reaps whatever else ends that it is the
/// parent of. Returns when `child` has ended, with its wait status.
int judge_signals(int listener, int child_pidfd, pid_t child, pid_t group,
                  ChangeSupervisor* changes = nullptr, const MetadataGuard* metadata = nullptr);

}  // namespace velmar_desktop::sandbox
