#include "commands/files.h"

#include <algorithm>

#include <fcntl.h>

#include "base/log.h"
#include "platform/locations.h"
#include "tools/files/common.h"
#include "workspace/file_history.h"
#include "workspace/root.h"

namespace velmar_desktop::commands {
namespace {

constexpr base::Logger LOG("velmar_desktop");
constexpr std::uint64_t MAX_READ_BYTES = 100 << 20;
constexpr const char* TOO_LARGE = "File exceeds 100 MB limit";
constexpr std::string_view WRITE_FAILED = "Failed to write file";

/// The version that `write_file_bytes` replaces, kept in the history first. A file that the
/// history already holds is being restored, and its versions stay with the workspace that they
/// were made in; any other file counts as its folder's.
Result<> back_up_replaced(const tools::WriteSlot& slot, const Call& call) {
  const auto config = call.core.state->lock()->file_history;
  std::string reason = "edit";
  auto workspace = slot.path.parent_path();
  const auto entries = tools::file_history::read_manifest();
  const auto text = base::path_text(slot.path);
  for (const auto& entry : entries.value_or(std::vector<tools::file_history::ManifestEntry>())) {
    if (entry.original_path != text) continue;
    reason = "restore";
    workspace = entry.workspace;
  }
  auto backed_up = tools::file_history::back_up_slot(slot, workspace, config, reason, {});
  if (!backed_up) LOG.warn("[file_history] backup failed for {}: {}", text, backed_up.error());
  return backed_up;
}

/// Where `path` lies in `folder`, by its name alone or once the links of its folders are resolved:
/// its path below the folder.
std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
  const auto inside = [](const fs::path& path, const fs::path& folder) -> std::optional<fs::path> {
    auto relative = path.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative;
  };
  // By name only where no ".." is in it: the system takes that from where a link led.
  const bool climbs = std::ranges::any_of(path, [](const fs::path& part) { return part == ".."; });
  if (!climbs) {
    if (auto found = inside(path.lexically_normal(), folder.lexically_normal())) return found;
  }
  const auto resolved_folder = base::canonical_path(folder);
  if (!resolved_folder) return std::nullopt;
  // Its own name is left as it is: a link there is what the store's handle must not follow.
  const auto last = path.filename();
  const bool named = !last.empty() && last != "." && last != "..";
  const auto resolved = base::canonical_path(named ? path.parent_path() : path);
  if (!resolved) return std::nullopt;
  return inside(named ? *resolved / last : *resolved, *resolved_folder);
}

/// A copy in the history, which the window reads to restore it, opened beneath the store's checked
/// handle and never through a link that may have been put in its place; none for a path outside
/// the store. Where the history refuses its store, as one of another account's, the read is
/// refused too: the window would put what it reads into the user's file.
Result<std::optional<base::File>> open_if_in_history(const fs::path& path) {
  const auto user_dir = platform::user_dir();
  if (!user_dir) return std::nullopt;
  const auto name = below(path, *user_dir / "file_history");
  if (!name) return std::nullopt;
  return TRY(tools::file_history::open_backup(name->string()));
}

/// The "path" argument, made absolute so that no program can take it for an option.
Result<fs::path> existing_item(const Call& call) {
  const auto path = TRY(call.arg<std::string>("path"));
  std::error_code error;
  auto absolute = fs::absolute(path, error);
  if (error || !base::path_exists(path)) return fail("File not found: {}", path);
  return absolute;
}

}  // namespace

Result<Answer> select_folder(const Call& call) {
  LOG.info("select_folder: invoked");
  LOG.info("select_folder: using the desktop's folder picker");
  const auto folder =
      TRY(with_context(call.core.app.choose_folder(call.stop), "Failed to open folder picker"));
  if (!folder) return {};
  return Answer::of(base::path_text(base::canonical_path(*folder).value_or(*folder)));
}

Result<Answer> save_file_dialog(const Call& call) {
  const auto name = TRY(call.arg<std::string>("defaultName"));
  const auto path = TRY(
      with_context(call.core.app.choose_save_path(name, call.stop), "Failed to open save dialog"));
  if (!path) return {};
  return Answer::of(base::path_text(*path));
}

Result<Answer> open_file(const Call& call) {
  const auto path = TRY(existing_item(call));
  TRY(with_context(call.core.app.open_item(path), "Failed to open file"));
  return {};
}

Result<Answer> show_in_finder(const Call& call) {
  const auto path = TRY(existing_item(call));
  TRY(with_context(call.core.app.reveal_item(path), "Failed to reveal in Finder"));
  return {};
}

Result<Answer> read_file_bytes(const Call& call) {
  const auto path = TRY(existing_item(call));
  auto backup = TRY(with_context(open_if_in_history(path), "Failed to read file"));
  const auto info = TRY(with_context(backup ? base::file_info(*backup) : base::file_info(path),
                                     "Failed to read metadata"));
  if (info.size > MAX_READ_BYTES) return std::unexpected(TOO_LARGE);

  auto data = TRY(with_context(
      backup ? backup->read(MAX_READ_BYTES + 1) : base::read_file(path, MAX_READ_BYTES + 1),
      "Failed to read file"));
  if (data.size() > MAX_READ_BYTES) return std::unexpected(TOO_LARGE);
  return Answer{base::Bytes{std::move(data)}.to_json_text()};
}

Result<Answer> write_file_bytes(const Call& call) {
  const auto path = TRY(call.arg<std::string>("path"));
  const auto bytes = TRY(call.arg<base::Bytes>("data"));
  const fs::path target = base::canonical_path(path).value_or(fs::absolute(path));
  auto folder = TRY(with_context(
      base::File::open(target.parent_path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), WRITE_FAILED));
  const tools::WriteSlot slot{std::move(folder), target.filename().string(), target};
  tools::remove_abandoned_writes(slot.folder);
  TRY(slot.check_owner_may_write(WRITE_FAILED));
  TRY(back_up_replaced(slot, call));
  TRY(with_context(slot.write(bytes.data), WRITE_FAILED));
  return {};
}

}  // namespace velmar_desktop::commands
