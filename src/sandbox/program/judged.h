#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/policy/policy.h"
#include "sandbox/program/confine.h"
#include "sandbox/program/grants.h"
#include "sandbox/program/metadata.h"

namespace velmar_desktop::sandbox {

/// Where the command writes the workspace directly and its changes there are to be backed up first.
struct Supervision {
  /// The core's socket for backups.
  int requests = -1;
  std::filesystem::path workspace;
  /// The command's own: the workspace read-only but for its .velmar/.
  Policy policy;
};

// Each of these starts the command's process as a child of this one, which judges its calls, and
// returns only in that child, confined and ready to run the program; this process ends as the
// child ended.

/// Confines the child as `policy` and `grants` say, without namespaces, and judges its signals and
/// its changes of modes, owners and attributes.
void run_judged(const Policy& policy, const std::vector<Grant>& grants, long version);

/// Binds the child by `command`, and makes its changes to the workspace for it, bound by Landlock's
/// rules `ordinary` alone. With `metadata`, it guards the changes of modes, owners and attributes
/// that the filter hands over.
void supervise(int ordinary, const Confinement& command, const Supervision& supervision,
               bool truncation, const MetadataGuard* metadata = nullptr);

/// Without namespaces: binds the child by the supervision's stricter policy, and makes its changes
/// to the workspace for it under the ordinary one, `policy` with `grants`.
void run_supervised(const Policy& policy, const std::vector<Grant>& grants,
                    const Supervision& supervision, Finder& finder,
                    const std::optional<std::string>& temporary, long version);

}  // namespace velmar_desktop::sandbox
