#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <sysexits.h>

namespace velmar_desktop::sandbox {

/// Whether commands may run in namespaces of their own. VELMAR_SANDBOX_NAMESPACES=0 says no, so
/// that the way without them can be tried on any machine; the command does not inherit it.
bool namespaces_wanted();

/// Starts a child, as fork(2) does, in user, mount and IPC namespaces of its own, its user and
/// group mapped to themselves; without `network`, it has a network of its own with nothing in it.
/// Returns 0 in the child and the child's id in this process; -1 when the kernel refuses the
/// namespaces. A child that cannot map its user ends with EX_OSERR.
pid_t fork_into_namespaces(bool network);

/// What a confined command needs from the namespaces' first process.
struct Namespaced {
  bool network;
  /// An open cgroup folder that the first process starts in, or -1 for this process's own.
  int cgroup = -1;
  /// Moves this process into `cgroup`, where the kernel cannot start a process in one; false when
  /// it cannot.
  std::function<bool()> move_into_cgroup;
  /// Work done outside, by the caller, on a thread of its own that starts once the first process
  /// has been made and has ended when `run_in_namespaces` returns, while the first process begins,
  /// which waits for it before `prepare`; may be empty. Throws `std::system_error` when it cannot
  /// be done.
  std::function<std::string()> plan;
  /// Takes what `plan` made, in the first process, before `prepare`; may be empty.
  std::function<void(std::string_view made)> take_plan;
  /// Work done outside, by the caller, on the same thread after `plan`, while the first process
  /// arranges the namespaces; may be empty. Throws `std::system_error`.
  std::function<std::string()> outside;
  /// Takes what `outside` made, in the first process, once `prepare` has run; may be empty.
  std::function<void(std::string_view made)> take;
  /// Work that needs what `take_plan` took but none of what `prepare` does, done while `prepare`
  /// runs on another thread where the first process has one, else after it; may be empty. Throws
  /// `std::system_error`.
  std::function<void()> beside;
  /// Arranges the namespaces; throws `std::system_error` when that cannot be done.
  std::function<void()> prepare;
  /// Becomes the command, or ends the process with _exit(2). Shares the memory of the first
  /// process until then, so it may neither return nor end with exit(3).
  std::function<void()> run;
  /// Whether `run` starts as a copy of the first process instead, since it stays to watch the
  /// command rather than become it.
  bool forks = false;
  /// A descriptor on which the caller is told the command's wait status, once nothing that it
  /// started is left and this process has let go of its standard streams, so that it need not wait
  /// for the namespaces to be torn down; -1 for none. Nothing that runs in them holds it.
  int report = -1;
};

/// Runs `command.run` as the only child of the first process of namespaces of its own, once
/// `command.prepare` has arranged them there with what `command.plan` and `command.outside` made,
/// and ends this process as the command ended, once it has reaped the first process. When the
/// command ends, whatever it started ends with it. Inside, the command's user namespace lets it
/// make only a few namespaces and watches of files, of those that the kernel counts for each user.
/// When `prepare` fails, it ends this process as `not_confined` does. Returns only when the kernel
/// refuses the namespaces, before anything has run, with why in a few words.
std::string run_in_namespaces(const Namespaced& command);

/// How this program begins the one line that says why it ran no command: what follows is why.
inline constexpr const char* NOT_CONFINED = "velmar-sandbox: not confined: ";

/// Says on standard error that the command was not run, since it could not be confined for `why`,
/// and ends this process with `status`.
[[noreturn]] void not_confined(const std::string& why, int status = EX_UNAVAILABLE);

/// Says on standard error why this program cannot go on with the command, and gives back `status`,
/// for the caller to end with.
int refuse(int status, const std::string& reason);

/// Ends this process as `status`, a wait status, says another ended: by the same signal if a signal
/// ended it.
[[noreturn]] void end_as(int status);

}  // namespace velmar_desktop::sandbox
