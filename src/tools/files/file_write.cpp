#include "tools/files/file_write.h"

#include <cerrno>
#include <optional>

#include "base/tasks.h"
#include "embedded/tools/file_write.json.h"
#include "search/engine.h"
#include "tools/files/common.h"
#include "workspace/paths.h"
#include "workspace/read_only.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::file_write {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::file_write");
constexpr std::string_view WRITE_FAILED = "Error writing file";

}  // namespace

Json FileWrite::definition() const {
  return load_definition(embedded::tools_file_write_json);
}

ToolResult FileWrite::execute(const Json& input, const ToolContext& context) const {
  const auto given = TRY(required_string(input, "path"));
  const auto content = TRY(required_string(input, "content"));
  if (context.read_only) TRY(check_read_only_write(given, context.workspace));
  const auto path = TRY(validate_write_path(given, context.workspace));

  // The write replaces what stands at its path, so a link is followed first and stays a link.
  const auto target = TRY(with_context(resolve_write_target(path), WRITE_FAILED));
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  if (!path.has_filename() || root.is_dir(target)) {
    return fail("{}: {}", WRITE_FAILED, base::os_error(EISDIR));
  }
  if (context.cancel_token.stop_requested()) return ToolResult::failure(CANCELLED);
  const auto slot = TRY(with_context(root.slot(target, true), "Error creating directories"));
  remove_abandoned_writes(slot.folder);
  TRY(slot.check_owner_may_write(WRITE_FAILED));
  // The backup and the new bytes each wait for the disk, so they are written side by side; the
  // new file takes the old one's place only once the backup is whole.
  Result<> backed_up;
  std::optional<base::FileResult<StagedWrite>> staged;
  base::parallel_for(2, 2, [&](std::size_t task) {
    if (task == 0) {
      backed_up = files::back_up_before_change(slot, "edit", context, LOG);
    } else {
      staged.emplace(slot.stage(content));
    }
  });
  TRY(std::move(backed_up));
  auto file = TRY(with_context(std::move(*staged), WRITE_FAILED));
  if (context.search_engine) context.search_engine->coordinator.mark_own_write(slot.path);
  TRY(with_context(file.commit(), WRITE_FAILED));

  return ToolResult::success(base::dump(Json{{"filePath", base::path_text(path)},
                                             {"filename", files::name_or(path, "unknown")},
                                             {"sizeBytes", content.size()},
                                             {"status", "file_written"}}));
}

}  // namespace velmar_desktop::tools::file_write
