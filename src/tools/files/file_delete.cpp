/*
 * Deletes one file or link in a fixed order: resolve the entry, back it up, announce the change to
 * the search engine, remove it, then drop it from the workspace's overview. Backup and removal use
 * the same slot, so both concern the same entry. Any failure up to the removal ends the call.
 */
#include "tools/files/file_delete.h"

#include "embedded/tools/file_delete.json.h"
#include "search/engine.h"
#include "tools/files/common.h"
#include "tools/files/overview.h"
#include "workspace/paths.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::file_delete {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::file_delete");

/// The file or the link that `given` itself names: never a namesake, nor what a link leads to.
Result<fs::path> entry_to_delete(std::string_view given, const fs::path& workspace) {
  const auto resolved = TRY(validate_path(given, workspace));
  // A result with a note is refused just like a missing file.
  if (resolved.note || !base::is_file(resolved.path)) {
    return fail("Not a file or does not exist: {}", given);
  }
  const auto joined = workspace / given;
  // Only the parent folder is resolved, and the last name is added as written. If "link" leads to
  // "a.txt", the answer is the path of "link"; resolving the whole path would delete "a.txt"
  // instead.
  const auto folder = TRY(validate_path(joined.parent_path().native(), workspace));
  return folder.path / joined.filename();
}

}  // namespace

Json FileDelete::definition() const {
  return load_definition(embedded::tools_file_delete_json);
}

ToolResult FileDelete::execute(const Json& input, const ToolContext& context) const {
  const auto given = TRY(required_string(input, "path"));
  if (context.read_only) {
    return fail("Read-only mode: file deletion is disabled. Switch to Read & Write mode.");
  }
  const auto path = TRY(entry_to_delete(given, context.workspace));
  // The last point at which a cancellation counts: once the backup has begun, the deletion runs
  // through.
  if (context.cancel_token.stop_requested()) return ToolResult::failure(CANCELLED);
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  const auto slot = TRY(with_context(root.slot(path, false), "Error deleting file"));
  // Without a successful backup TRY returns here, and the file stays.
  TRY(files::back_up_before_change(slot, "delete", context, LOG));
  // Marked before the removal, so that the mark already stands when the file disappears.
  if (context.search_engine) context.search_engine->coordinator.mark_own_write(path);
  TRY(with_context(slot.remove(), "Error deleting file"));

  const auto name = files::name_or(path, "unknown");
  files::remove_workspace_document(context.workspace, name);
  return ToolResult::success(base::dump(
      Json{{"filePath", base::path_text(path)}, {"filename", name}, {"status", "file_deleted"}}));
}

}  // namespace velmar_desktop::tools::file_delete
