#pragma once

/// The checks that keep the model's paths inside the workspace. Their errors are worded for the
/// model. Neither looks at read-only mode.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace velmar_desktop::tools {

inline constexpr const char* OUTSIDE_WORKSPACE = "Path traversal denied: path is outside workspace";

struct ResolvedPath {
  /// Canonical.
  fs::path path;
  /// Tells the model that the file was found by its name in another folder.
  std::optional<std::string> note;
};

/// Resolves a path that must exist. When it does not, and the workspace holds exactly one file of
/// that name, that file is taken.
Result<ResolvedPath> validate_path(std::string_view path, const fs::path& workspace);

/// Checks a path that is to be written, and gives it joined to the workspace, as written.
Result<fs::path> validate_write_path(std::string_view path, const fs::path& workspace);

/// Where a write to `path` would land: every link is followed, dangling ones too, and ".." cancels
/// a name that does not exist.
Result<fs::path> resolve_write_target(const fs::path& path);

/// The same, refused when it lies outside the workspace. For places where a script may have left
/// a link.
Result<fs::path> real_file_inside(const fs::path& path, const fs::path& workspace);

/// Appends the files called `name` below `folder`, outside hidden folders, to `hits`. A link is
/// followed only where it leads to a place inside `workspace` (canonical), so that the search
/// names no file outside, and none of Velmar's own folders.
void find_by_filename_inner(const fs::path& folder, std::string_view name, std::size_t depth,
                            std::vector<fs::path>& hits, const fs::path& workspace);

}  // namespace velmar_desktop::tools
