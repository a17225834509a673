#include "workspace/walk.h"

#include <algorithm>

#include "base/text.h"

namespace velmar_desktop::tools::files {
namespace {

/// False when the visitor stopped the walk.
bool walk_level(const fs::path& folder, std::size_t level, const WalkOptions& options,
                const std::function<WalkStep(const WalkEntry&)>& visit) {
  auto paths = base::list_dir(folder);
  if (!paths) return true;
  if (options.sorted) std::ranges::sort(*paths, {}, &fs::path::native);
  for (auto& path : *paths) {
    const auto info = base::link_info(path);
    if (!info) continue;
    const WalkEntry entry{std::move(path), *info, level};
    const auto step = visit(entry);
    if (step == WalkStep::Stop) return false;
    const bool enters = step == WalkStep::Enter && level < options.max_level;
    if (enters && !walk_level(entry.path, level + 1, options, visit)) return false;
  }
  return true;
}

}  // namespace

void walk(const fs::path& folder, const WalkOptions& options,
          const std::function<WalkStep(const WalkEntry&)>& visit) {
  walk_level(folder, 1, options, visit);
}

bool is_hidden_or_generated(std::string_view name) {
  return name.starts_with('.') ||
         base::is_one_of(name, {"dist", "build", "target", "__pycache__", "node_modules"});
}

}  // namespace velmar_desktop::tools::files
