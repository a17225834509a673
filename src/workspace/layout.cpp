#include "workspace/layout.h"

#include <atomic>
#include <mutex>
#include <ranges>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "workspace/paths.h"
#include "workspace/root.h"

namespace velmar_desktop::workspace {
namespace {

constexpr base::Logger LOG("velmar_desktop::workspace");
/// The files of `.velmar/` hold the user's text: other accounts may read none of them.
constexpr mode_t PRIVATE_DIR = 0700;
constexpr mode_t PRIVATE_FILE = 0600;
/// The end of a session's log that its last lines are taken from: far more than the log keeps.
constexpr std::size_t SESSION_LOG_TAIL_BYTES = 256 << 10;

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
  const auto end = read_state_file_end(workspace, session_log_path(workspace, session_id),
                                       SESSION_LOG_TAIL_BYTES)
                       .value_or(std::nullopt);
  if (!end) return "";
  auto lines = base::lines(end->text);
  // A line cut by the start of the part is no line of the log.
  if (end->size > end->text.size() && !lines.empty()) lines.erase(lines.begin());
  return base::join(lines | std::views::drop(base::saturating_sub(lines.size(), count)), "\n");
}

namespace {

/// Where every account may write (`/tmp`, a shared folder), another can make a folder or file of
/// `.velmar/` before Velmar does: it would read the user's text there and write what the core reads
/// back. Nothing of another account's is used; the log says so once.
base::FileResult<> check_own(const base::File& file, const fs::path& path) {
  struct stat info{};
  if (::fstat(file.descriptor(), &info) != 0)
    return std::unexpected(base::FileError::from_errno(errno));
  if (info.st_uid == ::geteuid()) return {};
  static std::atomic<bool> said = false;
  if (!said.exchange(true))
    LOG.warn("{} belongs to another account: Velmar neither reads nor keeps anything there",
             base::path_text(path));
  return std::unexpected(
      base::FileError{base::FileError::Kind::Other,
                      fmt::format("{} belongs to another account", base::path_text(path))});
}

/// Takes from others the rights that an open file or folder of Velmar's own gives them.
void keep_closed(const base::File& file, mode_t mode) {
  struct stat info{};
  if (::fstat(file.descriptor(), &info) == 0 && (info.st_mode & 077) != 0 &&
      ::fchmod(file.descriptor(), mode) != 0)
    LOG.warn("Cannot close one of Velmar's own files to others: {}", base::os_error(errno));
}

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
  auto reached = root->path();
  for (const auto& part : relative->parent_path()) {
    if (part == "..") return refused(tools::OUTSIDE_WORKSPACE);
    if (part == ".") continue;
    if (create && ::mkdirat(folder.descriptor(), part.c_str(), PRIVATE_DIR) != 0 && errno != EEXIST)
      return std::unexpected(base::FileError::from_errno(errno));
    folder = TRY(base::File::open_at(folder, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    // The workspace may be another's (`/tmp` is root's); what lies below it must be the user's.
    reached /= part;
    TRY(check_own(folder, reached));
    // Each is closed, also what an earlier version left open.
    if (create) keep_closed(folder, PRIVATE_DIR);
  }
  return tools::WriteSlot{std::move(folder), relative->filename().string(),
                          root->path() / *relative};
}

}  // namespace

Result<> create_state_dir(const fs::path& workspace, const fs::path& folder) {
  const auto slot = TRY(unlinked_slot(workspace, folder, true));
  if (::mkdirat(slot.folder.descriptor(), slot.name.c_str(), PRIVATE_DIR) != 0 && errno != EEXIST)
    return std::unexpected(base::FileError::from_errno(errno).message);
  const auto made =
      TRY(base::File::open_at(slot.folder, slot.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  TRY(check_own(made, slot.path));
  keep_closed(made, PRIVATE_DIR);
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
  TRY(check_own(file, slot.path));
  keep_closed(file, PRIVATE_FILE);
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
  base::remove_abandoned_writes(slot.folder);
  TRY(slot.write(bytes, {.permissions = PRIVATE_FILE, .durable = !scratch}));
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

namespace {

/// The file or folder at `path` below the workspace, where links are resolved already, when it and
/// every folder from `.velmar` down to it are the user's. A link swapped in since is not followed.
base::FileResult<base::File> open_own(const fs::path& workspace, const fs::path& path, int flags) {
  const auto slot = TRY(unlinked_slot(workspace, path, false));
  auto file = TRY(slot.open_existing(flags));
  TRY(check_own(file, slot.path));
  return file;
}

/// Up to `limit` bytes of the regular file at `path`, as `open_own` reaches it.
base::FileResult<std::string> read_own(const fs::path& workspace, const fs::path& path,
                                       std::size_t limit) {
  const auto file = TRY(open_own(workspace, path, O_RDONLY | O_NONBLOCK));
  const auto info = TRY(base::file_info(file));
  if (!info.is_file()) return std::unexpected(base::FileError::from_errno(EINVAL));
  return file.read(limit);
}

base::FileError invalid_utf8() {
  return {base::FileError::Kind::InvalidUtf8, "stream did not contain valid UTF-8"};
}

/// Where `bytes`, read as the first `limit + 1` of a file, are more than `limit`: their first part,
/// up to a character.
base::FileResult<std::string> up_to(std::string bytes, std::size_t limit) {
  if (bytes.size() > limit) bytes.resize(base::floor_char_boundary(bytes, limit));
  if (!base::is_valid_utf8(bytes)) return std::unexpected(invalid_utf8());
  return bytes;
}

/// The same, with a line in the log when `path` was cut.
Result<std::string> first_part(std::string bytes, std::size_t limit, const fs::path& path) {
  if (bytes.size() > limit) {
    LOG.warn("{} is larger than {} bytes: only its first part is read", base::path_text(path),
             limit);
  }
  return TRY(up_to(std::move(bytes), limit));
}

/// Up to `limit` bytes of one of Velmar's own files, reached as `find_state_file` reaches it; none
/// when it is missing.
Result<std::optional<std::string>> read_up_to(const fs::path& workspace, const fs::path& path,
                                              std::size_t limit) {
  const auto target = TRY(resolve_inside(workspace, path));
  auto bytes = read_own(workspace, target, limit);
  if (!bytes) {
    if (bytes.error().kind == base::FileError::Kind::NotFound) return std::nullopt;
    return std::unexpected(bytes.error());
  }
  return std::move(*bytes);
}

/// The last `bytes` of the regular file `file`, which is named `path`.
Result<StateFileEnd> end_of(const base::File& file, const fs::path& path, std::size_t bytes) {
  const auto info = TRY(base::file_info(file));
  if (!info.is_file()) return fail("{}: Not a regular file", base::path_text(path));
  const auto start = base::saturating_sub(info.size, std::uint64_t{bytes});
  if (::lseek(file.descriptor(), static_cast<off_t>(start), SEEK_SET) < 0)
    return std::unexpected(base::os_error(errno));
  auto text = TRY(file.read(bytes));
  // The part may begin inside a character.
  text.erase(0, base::ceil_char_boundary(text, 0));
  if (!base::is_valid_utf8(text)) return std::unexpected(invalid_utf8().message);
  return StateFileEnd{std::move(text), info.size};
}

/// The file of the user's own folder `~/.velmar` at `path`, as `read_user_file` reaches it; none
/// when nothing is there.
Result<std::optional<base::File>> open_user_file(const fs::path& path) {
  const auto folder = base::File::open(path.parent_path(), O_RDONLY | O_DIRECTORY);
  if (!folder && folder.error().kind == base::FileError::Kind::NotFound) return std::nullopt;
  if (!folder) return fail("{}: {}", base::path_text(path), folder.error().message);
  TRY(check_own(*folder, path.parent_path()));
  auto file = base::File::open_at(*folder, path.filename(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file && file.error().kind == base::FileError::Kind::NotFound) return std::nullopt;
  if (!file) return fail("{}: {}", base::path_text(path), file.error().message);
  TRY(check_own(*file, path));
  return std::move(*file);
}

}  // namespace

Result<> check_own_folder(const fs::path& folder) {
  const auto opened = base::File::open(folder, O_RDONLY | O_DIRECTORY);
  if (!opened && opened.error().kind == base::FileError::Kind::NotFound) return {};
  if (!opened) return fail("{}: {}", base::path_text(folder), opened.error().message);
  TRY(check_own(*opened, folder));
  return {};
}

Result<std::optional<std::string>> read_user_file(const fs::path& path, std::size_t limit) {
  const auto file = TRY(open_user_file(path));
  if (!file) return std::nullopt;
  const auto info = TRY(base::file_info(*file));
  if (!info.is_file()) return fail("{}: Not a regular file", base::path_text(path));
  return TRY(first_part(TRY(file->read(limit + 1)), limit, path));
}

Result<std::optional<std::string>> find_state_file(const fs::path& workspace, const fs::path& path,
                                                   std::size_t limit) {
  auto bytes = TRY(read_up_to(workspace, path, limit + 1));
  if (!bytes) return std::nullopt;
  return TRY(first_part(std::move(*bytes), limit, path));
}

Result<std::string> read_state_file(const fs::path& workspace, const fs::path& path,
                                    std::size_t limit) {
  return TRY(find_state_file(workspace, path, limit)).value_or("");
}

Result<std::string> whole_state_file(const fs::path& workspace, const fs::path& path,
                                     std::size_t limit) {
  auto bytes = TRY(read_up_to(workspace, path, limit + 1));
  if (!bytes) return "";
  if (bytes->size() > limit) {
    LOG.warn("{} is larger than {} bytes: left as it is", base::path_text(path), limit);
    return fail("{}: larger than {} bytes", base::path_text(path), limit);
  }
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(invalid_utf8());
  return std::move(*bytes);
}

Result<std::string> read_state_file_lines(const fs::path& workspace, const fs::path& path,
                                          std::size_t limit) {
  auto bytes = TRY(read_up_to(workspace, path, limit + 1));
  if (!bytes) return "";
  if (bytes->size() > limit) {
    LOG.warn("{} is larger than {} bytes: only its first lines are read", base::path_text(path),
             limit);
    const auto last_break = bytes->rfind('\n', limit - 1);
    bytes->resize(last_break == std::string::npos ? 0 : last_break + 1);
  }
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(invalid_utf8());
  return std::move(*bytes);
}

Result<std::optional<std::string>> read_state_file_start(const fs::path& workspace,
                                                         const fs::path& path, std::size_t bytes) {
  auto read = TRY(read_up_to(workspace, path, bytes + 1));
  if (!read) return std::nullopt;
  return TRY(up_to(std::move(*read), bytes));
}

Result<std::optional<StateFileEnd>> read_state_file_end(const fs::path& workspace,
                                                        const fs::path& path, std::size_t bytes) {
  const auto target = TRY(resolve_inside(workspace, path));
  const auto file = open_own(workspace, target, O_RDONLY | O_NONBLOCK);
  if (!file) {
    if (file.error().kind == base::FileError::Kind::NotFound) return std::nullopt;
    return std::unexpected(file.error());
  }
  return TRY(end_of(*file, path, bytes));
}

Result<std::optional<StateFileEnd>> read_user_file_end(const fs::path& path, std::size_t bytes) {
  const auto file = TRY(open_user_file(path));
  if (!file) return std::nullopt;
  return TRY(end_of(*file, path, bytes));
}

Result<std::vector<fs::path>> list_state_dir(const fs::path& workspace, const fs::path& folder) {
  const auto target = TRY(resolve_inside(workspace, folder));
  const auto names = [&]() -> base::FileResult<std::vector<std::string>> {
    return base::list_open(TRY(open_own(workspace, target, O_RDONLY | O_DIRECTORY)));
  }();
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
    const std::function<std::optional<std::string>(const std::string&)>& change,
    std::size_t limit) {
  const auto lock = lock_state_files();
  const auto changed = change(TRY(whole_state_file(workspace, path, limit)));
  return changed ? write_state_file(workspace, path, *changed) : Result<>();
}

Result<> update_documents_overview(
    const fs::path& workspace,
    const std::function<std::optional<std::string>(const std::string&)>& change,
    std::size_t limit) {
  const auto lock = lock_state_files();
  const auto path = documents_overview_path(workspace);
  TRY(resolve_inside(workspace, path));
  // One that cannot be read, or is too large to, is made anew.
  const auto changed = change(whole_state_file(workspace, path, limit).value_or(""));
  return changed ? write_state_file(workspace, path, *changed) : Result<>();
}

}  // namespace velmar_desktop::workspace
