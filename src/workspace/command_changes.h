#pragma once

/// A confined command writes the workspace through an overlay: the user's files stay as they are,
/// and the upper layer, a private folder, holds all that the command changed: new and rewritten
/// files, a character device 0/0 for each name that it removed, and a mark on each folder that it
/// removed and made anew. Its changes reach the workspace only here, once it has ended: each old
/// file goes to the history first, and each new one takes its place whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "workspace/file_history_config.h"

namespace velmar_desktop::workspace {

/// A moment as a file system stamps a change, in nanoseconds since 1970.
using ChangeStamp = std::int64_t;

/// What the file system of the workspace stamps on a change made now. Taken before a command
/// starts, it tells the changes that the user made while it ran from those that it saw.
ChangeStamp change_stamp_now(const fs::path& workspace);

struct CommitSettings {
  tools::file_history::FileHistoryConfig history;
  /// Of the backups.
  std::string_view reason;
  std::optional<std::string> conversation_id;
  /// A file of the workspace changed later than this is the user's, and is not overwritten.
  ChangeStamp started = 0;
  /// The command as the answer names it: "it changed while the script ran".
  std::string_view runner = "command";
  /// What a check finds in a new version, given by a path that ends in its own name: in the
  /// layer, or in the core's copy of it. The version takes the old one's place all the same, and
  /// the findings go into the answer; none for nothing to tell.
  std::function<std::optional<std::string>(const fs::path&)> check;
  /// Relative to the workspace, below `.velmar/`: where a version that cannot take its place, or
  /// that a command left when it was stopped, is kept for the user. Empty for nowhere.
  fs::path kept_dir;
  /// Whether a process outside the command may still hold the layer's files and folders open, as
  /// one that it handed descriptors to over a socket, and change them while the commit runs. Each
  /// new file is then first copied by its descriptor into a folder of the core's own beside the
  /// layer, and the check, the version kept aside and the one put in place are that copy: what
  /// such a process writes, truncates or swaps in later reaches none of them.
  bool layer_may_be_held = false;
  /// Called once the backups are on the disk, before the first old file is replaced: where a
  /// test ends the process, as a crash would.
  std::function<void()> after_backups;
};

struct CommitOutcome {
  /// Canonical: the files whose old content went to the history in this commit.
  std::vector<fs::path> backed_up;
  /// The changes made, as paths relative to the workspace.
  std::vector<std::string> changed;
  /// A line for each change that was not made, such as "Failed to save a.txt: ...". Where there
  /// is one, the commit removed no name that the command removed: each has a line here too.
  std::vector<std::string> failures;
  /// What the check found in the new versions put in place: each one's path relative to the
  /// workspace, and the findings.
  std::vector<std::pair<std::string, std::string>> findings;
};

/// What a command that ended before its changes could be committed had changed.
struct LeftChanges {
  /// Relative to the workspace: what it wrote or made, and what it removed.
  std::vector<std::string> written;
  std::vector<std::string> removed;
  /// Of the files that it wrote, where their versions wait; empty where none could be kept.
  fs::path kept_dir;

  bool empty() const { return written.empty() && removed.empty(); }
};

/// Commits the changes that `upper` holds to `workspace`, walking both by handle: a link is never
/// followed, so no change lands outside the workspace. The workspace's `.velmar/` is no part of
/// the layer and is left alone. Links are made as links; modes keep their permission bits only,
/// and files no extended attribute. An old file that is replaced or removed is, where it can be,
/// its own backup, and a new one is moved from the layer, or from the core's own copy of it, where
/// it lies on the same file system; the old versions and the history that names them are on the
/// disk before the first name changes, while the new ones are sent towards it and not waited for.
/// The names that the command removed go last, and only where every other change was made: a file
/// that a command moved is never gone from both places.
CommitOutcome commit_changes(const fs::path& upper, const fs::path& workspace,
                             const CommitSettings& settings);

/// Commits nothing of what `upper` holds, but copies the new versions of its files into the
/// settings' `kept_dir`, walking the layer by handle as the commit does, and tells what the command
/// had changed.
LeftChanges keep_left_changes(const fs::path& upper, const fs::path& workspace,
                              const CommitSettings& settings);

}  // namespace velmar_desktop::workspace
