#pragma once

/// What the walks over a command's upper layer and the workspace share: the commit, and the
/// account of what a stopped command left. Other code uses command_changes.h.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/files.h"
#include "workspace/command_changes.h"

namespace velmar_desktop::workspace::layer_walk {

using Status = struct stat;

inline constexpr mode_t PERMISSION_BITS = 0777;
/// The walks go no deeper into the layer or the workspace: each level takes a few frames of the
/// calling thread's stack, and a command can make a chain of folders deeper than any stack holds.
inline constexpr std::size_t MAX_FOLDER_DEPTH = 256;

/// Whether the folder at `relative` lies deeper than the walks go.
bool too_deep(const fs::path& relative);
std::string too_deep_text();

ChangeStamp stamp_of(const struct timespec& time);

/// What stands at `name` below `folder`, itself and not what a link there leads to.
std::optional<Status> status_at(const base::File& folder, const std::string& name);

/// Whether the layer's entry stands for a name that the command removed.
bool is_whiteout(const Status& status);

/// Whether the layer's folder hides the entries of the folder below it.
bool is_opaque(const base::File& folder);

/// Sorted, so that a commit takes its steps in the same order every time.
base::FileResult<std::vector<std::string>> names_in(const base::File& folder);

/// A folder below `folder`, never reached through a link.
base::FileResult<base::File> open_folder(const base::File& folder, const std::string& name);

}  // namespace velmar_desktop::workspace::layer_walk
