#include "workspace/read_only.h"

#include "workspace/layout.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools {

Result<> check_read_only_write(const fs::path& path, const fs::path& workspace) {
  // Were `.velmar` itself resolved, a link in its place could open the whole workspace.
  const auto root = resolve_write_target(workspace);
  const auto target = resolve_write_target(workspace / path);
  if (root && target && base::is_within(*target, workspace::state_dir(*root))) return {};
  return std::unexpected(READ_ONLY_REFUSAL);
}

}  // namespace velmar_desktop::tools
