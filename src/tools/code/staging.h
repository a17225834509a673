#pragma once

/// A script works on copies of the Office files that it names. What it changes there reaches the
/// workspace only when all of it is sound.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool.h"

namespace velmar_desktop::tools::python {

struct StagingPair {
  fs::path original;
  fs::path copy;
  /// What the original held when it was copied; none for a file that the script only saves.
  std::optional<std::string> staged_digest;
};

/// Copies the top-level files that `script` names into `folder`, and pairs the files that it saves
/// with places there. A file that cannot be copied is left out.
std::vector<StagingPair> create_sandbox_copies(const fs::path& workspace, const fs::path& folder,
                                               std::string_view script);
std::string redirect_to_copies(std::string script, const std::vector<StagingPair>& pairs);

/// The time and the size of each file of a folder.
using FolderState = std::map<fs::path, std::pair<base::WallTime, std::uint64_t>>;
FolderState state_of(const fs::path& folder);

struct Commit {
  std::vector<std::string> saved;
  /// A line for each file that could not be written back.
  std::vector<std::string> failures;
};

/// The moments of a write-back at which another command may change the session's folder, which
/// commands write directly; a test plays that command there.
struct CommitSeams {
  /// The changed files are known, and none has been checked yet.
  std::function<void()> listed;
  /// They have passed their checks, and none has been written back yet.
  std::function<void()> checked;
};

/// Writes back, each after a backup, the files of `folder` that have changed since `before`. When
/// one of them is broken, none is written, and the error is the tool's whole answer. Each is first
/// copied where no command reaches, and that copy is what is checked and written back: whatever
/// another command does to `folder` from then on reaches neither. A file in `backed_up` has had its
/// backup in this call already.
Result<Commit> verify_and_commit_sandbox(const fs::path& folder, const FolderState& before,
                                         const std::vector<StagingPair>& pairs,
                                         const ToolContext& context,
                                         const std::vector<fs::path>& backed_up = {},
                                         const CommitSeams& seams = {});

/// What is wrong with an Office file that a script or a command wrote; none for a sound one, for
/// one that Office saved with a password, whose content no check can read, and for any other file.
/// `named` is the file's name, where `file` is a path that does not end in it, such as that of a
/// descriptor that holds it open.
std::optional<std::string> office_fault(const fs::path& file, const fs::path& named = {});

/// What is wrong with the Office files that were just written into the workspace itself, a line
/// each, until there are `enough` bytes; those named in `told` were told of already. `looked_at`
/// is called with each such file before it is checked: a test plays there a command that changes
/// the workspace meanwhile.
std::string scan_workspace(const fs::path& workspace, std::size_t enough,
                           const std::function<void(const fs::path&)>& looked_at = {},
                           const std::set<std::string>& told = {});

}  // namespace velmar_desktop::tools::python
