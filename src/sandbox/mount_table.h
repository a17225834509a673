#pragma once

/// What the system's table of mounts (`/proc/self/mountinfo`) says of a folder.

#include <string>
#include <string_view>

#include "base/files.h"

namespace velmar_desktop::sandbox {

/// A mount point or root as the table writes it: blanks, tabs, line feeds and back slashes escaped
/// as three octal digits.
std::string unescaped_mount_field(std::string_view field);

/// Whether another file system is mounted anywhere below `folder` (the folder itself being one
/// does not count), as `mountinfo` tells. `folder` is taken as it is: links resolved beforehand.
bool holds_mounts_below(const fs::path& folder, std::string_view mountinfo);

/// Whether an overlay can be laid over `folder` from inside the command's user namespace. The
/// kernel refuses one over a folder below which the namespaces it was copied from had other file
/// systems mounted, since their mounts are locked there, and every command would then fail.
bool overlay_can_cover(const fs::path& folder);

}  // namespace velmar_desktop::sandbox
