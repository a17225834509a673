#pragma once

/// Running the agent's commands, confined to the workspace.

#include <optional>
#include <stop_token>
#include <string>

#include "base/process.h"
#include "sandbox/cgroup.h"
#include "sandbox/private_folder.h"

namespace velmar_desktop::sandbox {

/// How the failure of a command that ran out of time begins.
inline constexpr const char* TIMED_OUT = "Process timed out after";

struct SandboxOutput {
  /// Standard output, then standard error, as valid UTF-8.
  std::string output;
  /// Below zero when a signal ended the command.
  int exit_code;
  bool success;
};

/// What the kernel lets `velmar-sandbox` do for a command here.
struct Containment {
  /// Whether commands run in namespaces of their own: nothing they start outlives them, they see
  /// every file read-only but their grants, and the file history can be kept out of their reach.
  bool namespaces = false;
  /// Whether their changes to the workspace can be kept in an overlay, with its upper layer in the
  /// folder that was asked about.
  bool overlay = false;
  /// The kernel's Landlock version.
  int landlock = 0;
  /// Whether a PID namespace has a largest process number of its own (from Linux 6.14), which
  /// bounds root's processes there as the process limit does not.
  bool own_pid_max = false;
};

/// Asks `velmar-sandbox` what it can do, trying an overlay with its upper layer in `folder`.
/// Nothing when it cannot tell.
std::optional<Containment> probe_containment(const fs::path& folder);

/// What `velmar-sandbox` can do here, with the upper layers where `WorkspaceLayer` makes them.
/// Asked until it tells, then kept; nothing while it cannot tell, as under a load that outlasts
/// the probe's time, which says neither that namespaces work nor that they are refused.
std::optional<Containment> containment();

/// Whether commands may reach the network, and so hand descriptors to one another over sockets.
bool network_allowed();

/// Whether the kernel bounds root's processes in a command's PID namespace, which has a largest
/// process number of its own from Linux 6.14, as `velmar-sandbox` tells. The process limit does
/// not hold root.
bool pid_namespace_bounds_root();

/// Where each command gets a cgroup of its own: the one that the session delegates, else, for root
/// where nothing else bounds its processes (before Linux 6.14, or without namespaces), its own
/// cgroup, prepared as a delegated one is. Null where there is none.
const SessionCgroup* commands_cgroup();

/// The private folders of an overlay over the workspace, where a command's changes wait until the
/// caller commits them. They lie outside everything that a command may see, and are removed with
/// all they hold when this ends; what a killed core left goes at the next start.
class WorkspaceLayer {
 public:
  static Result<WorkspaceLayer> create();

  /// What the command changed.
  fs::path upper() const { return root_.path() / "upper"; }
  /// The overlay's own.
  fs::path work() const { return root_.path() / "work"; }

 private:
  explicit WorkspaceLayer(PrivateFolder root) : root_(std::move(root)) {}
  PrivateFolder root_;
};

/// `command`, changed so that it inherits none of Velmar's keys, tokens, secrets or passwords, nor
/// an address of Velmar's that carries a login, from the environment that the core was started
/// with: whatever it runs may be the model's.
base::Command without_secrets(base::Command command);

/// Whether `answer`, a failure of `run_sandboxed` or `run_confined`, says that the command did not
/// run at all, since it could not be confined: one sentence, which the call answers as it is.
bool is_not_run(std::string_view answer);

/// Fails with the one sentence that `is_not_run` knows where `process`, a command changed by
/// `confined` or `confined_to_reading`, ran nothing since it could not be confined.
Result<> fail_unless_confined(const base::ProcessOutput& process);

/// Both streams of a finished process in one text. Any signal gives the code -1.
SandboxOutput combined_output(const base::ProcessOutput& process);

/// `command`, changed so that it runs under the sandbox's policy for that workspace and leaves no
/// process behind. The network is open only when VELMAR_SANDBOX_ALLOW_NETWORK says so. With a
/// layer, the command writes the workspace, but for its `.velmar/`, into the layer alone. With a
/// cgroup, all its processes run in it from the start. `supervised`, without a layer, says that
/// the command inherits the core's socket for backups (`base::PASSED_FILE`): where it writes the
/// workspace directly, the sandbox then makes each of its changes to the user's files there once
/// their backup is on the disk.
base::Command confined(base::Command command, const fs::path& workspace, bool read_only,
                       const WorkspaceLayer* layer = nullptr, const CommandCgroup* cgroup = nullptr,
                       bool supervised = false);

/// `command`, changed so that it runs under the reader's policy: it may read `input` and nothing
/// that a command of the agent can write, writes nothing, opens no socket and leaves no process
/// behind. Fails as starting the program would, when it cannot be found.
Result<base::Command> confined_to_reading(base::Command command,
                                          const std::optional<fs::path>& input);

/// The core's socket for the backups of a command that writes the workspace directly, which the
/// sandbox inherits as descriptor `base::PASSED_FILE`, and the variable of the command's
/// environment that names that number where the command asks on it too (empty: it does not).
struct PassedFile {
  const base::File& file;
  std::string variable;
};

/// Runs a command line with bash in the workspace, confined and for two minutes at most. A command
/// that fails is an output; one that cannot start or be confined, is too slow or is stopped is an
/// error. Where there is a `commands_cgroup`, its processes are bounded together there, and the
/// answer says when they met a bound. With `passed`, a command without a layer has its changes to
/// the workspace's files backed up as it makes them, where the sandbox can.
Result<SandboxOutput> run_sandboxed(const std::string& command_line, const fs::path& workspace,
                                    bool read_only, std::stop_token stop,
                                    const WorkspaceLayer* layer = nullptr,
                                    const PassedFile* passed = nullptr);

/// Runs `command` as `confined` changes it for that workspace and, where there is a
/// `commands_cgroup`, with all its processes bounded together; a bound that they met is told in a
/// line at the end of its standard error. Fails as `base::run_process` does.
Result<base::ProcessOutput> run_confined(base::Command command, const fs::path& workspace,
                                         bool read_only, std::stop_token stop);

/// Runs a command as it is, without a time limit.
Result<base::ProcessOutput> run_unsandboxed(const base::Command& command, std::stop_token stop);

}  // namespace velmar_desktop::sandbox
