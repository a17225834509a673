#include "workspace/walk.h"

#include <algorithm>
#include <optional>

#include <fcntl.h>

#include "base/text.h"
#include "workspace/own_folders.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::files {
namespace {

/// False when the visitor stopped the walk.
struct Listed {
  std::vector<fs::path> paths;
  /// The folder that was listed, where it is held by handle.
  std::optional<base::File> handle;
};

std::optional<Listed> list(const fs::path& folder, const WalkOptions& options) {
  if (!options.root) {
    auto paths = base::list_dir(folder);
    if (!paths) return std::nullopt;
    return Listed{std::move(*paths), std::nullopt};
  }
  auto handle = options.root->open(folder, O_RDONLY | O_DIRECTORY);
  if (!handle) return std::nullopt;
  auto names = list_open(*handle);
  if (!names) return std::nullopt;
  Listed listed{{}, std::move(*handle)};
  for (const auto& name : *names) listed.paths.push_back(folder / name);
  return listed;
}

/// Velmar's own folders are no part of any workspace; nor is a link that leads into one.
bool is_own(const fs::path& path, const base::FileInfo& info, const workspace::OwnFolders& own) {
  if (!info.is_link()) return own.holds(path);
  const auto target = base::canonical_path(path);
  return target && own.holds(*target);
}

bool walk_level(const fs::path& folder, std::size_t level, const WalkOptions& options,
                const workspace::OwnFolders& own,
                const std::function<WalkStep(const WalkEntry&)>& visit) {
  auto listed = list(folder, options);
  if (!listed) return true;
  auto& paths = listed->paths;
  if (options.sorted) std::ranges::sort(paths, {}, &fs::path::native);
  for (auto& path : paths) {
    const auto info = listed->handle ? base::link_info_at(*listed->handle, path.filename())
                                     : base::link_info(path);
    if (!info || is_own(path, *info, own)) continue;
    const WalkEntry entry{std::move(path), *info, level};
    const auto step = visit(entry);
    if (step == WalkStep::Stop) return false;
    if (step != WalkStep::Enter || level >= options.max_level) continue;
    // A link is entered where it leads, so that what lies below is named and opened by a way with
    // no link on it; beneath a root, a place outside lists nothing.
    const auto below = entry.info.is_link() ? base::canonical_path(entry.path)
                                            : base::FileResult<fs::path>(entry.path);
    if (below && !walk_level(*below, level + 1, options, own, visit)) return false;
  }
  return true;
}

}  // namespace

void walk(const fs::path& folder, const WalkOptions& options,
          const std::function<WalkStep(const WalkEntry&)>& visit) {
  walk_level(folder, 1, options, workspace::OwnFolders::current(), visit);
}

bool is_hidden_or_generated(std::string_view name) {
  return name.starts_with('.') ||
         base::is_one_of(name, {"dist", "build", "target", "__pycache__", "node_modules"});
}

}  // namespace velmar_desktop::tools::files
