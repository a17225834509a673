#include "workspace/layout.h"

#include <mutex>
#include <ranges>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/number.h"
#include "base/text.h"
#include "workspace/paths.h"
#include "workspace/root.h"

namespace velmar_desktop::workspace {
namespace {

Result<fs::path> resolve_inside(const fs::path& workspace, const fs::path& folder) {
  const auto root = TRY(tools::resolve_write_target(workspace));
  auto target = TRY(tools::resolve_write_target(folder));
  if (!base::is_within(target, root)) return std::unexpected(tools::OUTSIDE_WORKSPACE);
  return target;
}

}  // namespace

fs::path state_dir(const fs::path& workspace) {
  return workspace / ".velmar";
}

fs::path tmp_dir(const fs::path& workspace) {
  return state_dir(workspace) / "tmp";
}

fs::path scripts_dir(const fs::path& workspace) {
  return tmp_dir(workspace) / "scripts";
}

fs::path working_memory_dir(const fs::path& workspace) {
  return tmp_dir(workspace) / "working_memory";
}

fs::path research_notes_dir(const fs::path& workspace) {
  return tmp_dir(workspace) / "research_notes";
}

fs::path active_plan_path(const fs::path& workspace) {
  return state_dir(workspace) / "working_memory.md";
}

fs::path project_memory_path(const fs::path& workspace) {
  return state_dir(workspace) / "memory.md";
}

fs::path project_context_path(const fs::path& workspace) {
  return state_dir(workspace) / "context.json";
}

fs::path workspace_context_path(const fs::path& workspace) {
  return state_dir(workspace) / "workspace_context.md";
}

fs::path documents_overview_path(const fs::path& workspace) {
  return state_dir(workspace) / "workspace_documents.md";
}

std::string session_prefix(std::string_view session_id) {
  constexpr std::size_t PREFIX_CHARS = 8;
  return base::safe_file_id(base::cut_chars(session_id, PREFIX_CHARS));
}

fs::path session_log_path(const fs::path& workspace, std::string_view session_id) {
  return state_dir(workspace) / "sessions" / (session_prefix(session_id) + ".md");
}

std::string session_log_tail(const fs::path& workspace, std::string_view session_id,
                             std::size_t count) {
  const auto log = read_state_file(workspace, session_log_path(workspace, session_id)).value_or("");
  const auto lines = base::lines(log);
  return base::join(lines | std::views::drop(base::saturating_sub(lines.size(), count)), "\n");
}

namespace {

/// The slot of `path` below the workspace, reached through no link: a command may have swapped a
/// folder of `.velmar/` for a link to a folder of the user's. A way out of the workspace is refused
/// as the readers refuse it. With `create`, missing folders are made; without, a missing one is
/// "not found".
base::FileResult<tools::WriteSlot> unlinked_slot(const fs::path& workspace, const fs::path& path,
                                                 bool create) {
  const auto refused = [](std::string text) {
    return std::unexpected(base::FileError{base::FileError::Kind::Other, std::move(text)});
  };
  // The system would end a name at its first null byte.
  if (path.native().contains('\0')) return std::unexpected(base::FileError::from_errno(EINVAL));
  if (const auto inside = resolve_inside(workspace, path.parent_path()); !inside)
    return refused(inside.error());
  const auto root = tools::WorkspaceRoot::open(workspace);
  if (!root) return refused(root.error());
  const auto relative = root->relative(path);
  if (!relative || !relative->has_filename()) return refused(tools::OUTSIDE_WORKSPACE);
  const int copy = ::fcntl(root->handle().descriptor(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(base::FileError::from_errno(errno));
  base::File folder(copy);
  for (const auto& part : relative->parent_path()) {
    if (part == "..") return refused(tools::OUTSIDE_WORKSPACE);
    if (part == ".") continue;
    if (create && ::mkdirat(folder.descriptor(), part.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(base::FileError::from_errno(errno));
    folder = TRY(base::File::open_at(folder, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  }
  return tools::WriteSlot{std::move(folder), relative->filename().string(),
                          root->path() / *relative};
}

}  // namespace

Result<> create_state_dir(const fs::path& workspace, const fs::path& folder) {
  const auto slot = TRY(unlinked_slot(workspace, folder, true));
  if (::mkdirat(slot.folder.descriptor(), slot.name.c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(base::FileError::from_errno(errno).message);
  TRY(base::File::open_at(slot.folder, slot.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  return {};
}

Result<base::File> open_state_file_to_append(const fs::path& workspace, const fs::path& path) {
  const auto slot = TRY(unlinked_slot(workspace, path, true));
  auto file = TRY(slot.open_existing(O_WRONLY | O_CREAT | O_APPEND));
  // A second name would make the file one of the user's, which this must not change.
  struct stat info{};
  if (::fstat(file.descriptor(), &info) != 0)
    return std::unexpected(base::FileError::from_errno(errno).message);
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1)
    return fail("{}: Not a file of Velmar's own", base::path_text(slot.path));
  return file;
}

Result<> append_state_file(const fs::path& workspace, const fs::path& path,
                           std::string_view bytes) {
  TRY(TRY(open_state_file_to_append(workspace, path)).write(bytes));
  return {};
}

Result<> remove_state_dir(const fs::path& workspace, const fs::path& folder) {
  TRY(TRY(unlinked_slot(workspace, folder, false)).remove_tree());
  return {};
}

Result<tools::WriteSlot> scratch_slot(const fs::path& workspace, const fs::path& path) {
  return TRY(unlinked_slot(workspace, path, true));
}

Result<> write_state_file(const fs::path& workspace, const fs::path& path, std::string_view bytes) {
  // The folders are not followed where they are links, nor is a link at the name: it is replaced.
  const auto slot = TRY(unlinked_slot(workspace, path, true));
  const bool scratch = base::is_within(path, tmp_dir(workspace));
  TRY(slot.write(bytes, {.durable = !scratch}));
  return {};
}

Result<bool> remove_state_file(const fs::path& workspace, const fs::path& path) {
  const auto slot = unlinked_slot(workspace, path, false);
  if (!slot) {
    if (slot.error().kind == base::FileError::Kind::NotFound) return false;
    return std::unexpected(slot.error().message);
  }
  const auto removed = slot->remove();
  if (removed || removed.error().kind == base::FileError::Kind::NotFound)
    return removed.has_value();
  return std::unexpected(removed.error());
}

Result<std::optional<std::string>> read_user_file(const fs::path& path) {
  const auto file = base::File::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file && file.error().kind == base::FileError::Kind::NotFound) return std::nullopt;
  if (!file) return fail("{}: {}", base::path_text(path), file.error().message);
  const auto info = TRY(base::file_info(*file));
  if (!info.is_file()) return fail("{}: Not a regular file", base::path_text(path));
  auto text = TRY(file->read());
  if (!base::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<std::optional<std::string>> find_state_file(const fs::path& workspace,
                                                   const fs::path& path) {
  const auto target = TRY(resolve_inside(workspace, path));
  auto text = TRY(tools::WorkspaceRoot::open(workspace)).read_text(target);
  if (text) return std::move(*text);
  if (text.error().kind == base::FileError::Kind::NotFound) return std::nullopt;
  return std::unexpected(text.error());
}

Result<std::string> read_state_file(const fs::path& workspace, const fs::path& path) {
  return TRY(find_state_file(workspace, path)).value_or("");
}

Result<std::vector<fs::path>> list_state_dir(const fs::path& workspace, const fs::path& folder) {
  const auto target = TRY(resolve_inside(workspace, folder));
  const auto names = TRY(tools::WorkspaceRoot::open(workspace)).list(target);
  if (!names) {
    if (names.error().kind == base::FileError::Kind::NotFound) return std::vector<fs::path>();
    return std::unexpected(names.error());
  }
  std::vector<fs::path> entries;
  for (const auto& name : *names) entries.push_back(folder / name);
  return entries;
}

std::unique_lock<std::mutex> lock_state_files() {
  static std::mutex mutex;
  return std::unique_lock(mutex);
}

Result<> update_state_file(
    const fs::path& workspace, const fs::path& path,
    const std::function<std::optional<std::string>(const std::string&)>& change) {
  const auto lock = lock_state_files();
  const auto changed = change(TRY(read_state_file(workspace, path)));
  return changed ? write_state_file(workspace, path, *changed) : Result<>();
}

Result<> update_documents_overview(
    const fs::path& workspace,
    const std::function<std::optional<std::string>(const std::string&)>& change) {
  const auto lock = lock_state_files();
  const auto path = documents_overview_path(workspace);
  const auto target = TRY(resolve_inside(workspace, path));
  const auto changed =
      change(TRY(tools::WorkspaceRoot::open(workspace)).read_text(target).value_or(""));
  return changed ? write_state_file(workspace, path, *changed) : Result<>();
}

}  // namespace velmar_desktop::workspace
