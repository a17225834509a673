#include "tools/memory/memory_save.h"

#include "tools/input.h"
#include "workspace/layout.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools::memory_save {
namespace {

constexpr std::size_t MAX_CONTENT_BYTES = 51'200;

Result<> save_project_memory(const fs::path& root, const fs::path& path, std::string_view content) {
  TRY(with_context(workspace::create_state_dir(root, path.parent_path()),
                   "Failed to create directory"));
  return with_context(workspace::write_state_file(root, path, content),
                      "Failed to write memory file");
}

/// Commands may write `~/.velmar`, so a link at the file's name may be theirs: it is replaced, not
/// followed, as it could lead the write to any file of the user.
Result<> save_user_memory(const fs::path& path, std::string_view content) {
  // The user's own text, which other accounts may not read.
  TRY(with_context(base::create_dirs(path.parent_path(), 0700), "Failed to create directory"));
  TRY(with_context(workspace::check_own_folder(path.parent_path()), "Failed to write memory file"));
  return with_context(base::write_file_atomic(path, content, {.permissions = 0600}),
                      "Failed to write memory file");
}

}  // namespace

Result<fs::path> memory_path(std::string_view scope, const fs::path& workspace) {
  if (scope == "project") return workspace::project_memory_path(workspace);
  if (scope != "user") return fail("Invalid scope: must be 'user' or 'project'");
  const auto home = base::home_dir();
  if (!home) return fail("Could not determine home directory");
  return *home / ".velmar" / "memory.md";
}

ToolResult MemorySave::execute(const Json& input, const ToolContext& context) {
  const auto scope = TRY(required_string(input, "scope"));
  const auto content = TRY(required_string(input, "content"));
  if (content.size() > MAX_CONTENT_BYTES) {
    return fail("Content too large: {} bytes (max {} bytes / 50 KB). Trim unnecessary content.",
                content.size(), MAX_CONTENT_BYTES);
  }
  const auto path = TRY(memory_path(scope, context.workspace));
  const auto lock = workspace::lock_state_files();
  TRY(scope == "user" ? save_user_memory(path, content)
                      : save_project_memory(context.workspace, path, content));
  return ToolResult::success(fmt::format("Saved {} memory to {}", scope, base::path_text(path)));
}

}  // namespace velmar_desktop::tools::memory_save
