/// The restore of a backup, and the tidy-up of what killed writers left in the store.

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/date.h"
#include "base/log.h"
#include "workspace/file_history.h"
#include "workspace/history_batch.h"
#include "workspace/history_manifest.h"
#include "workspace/history_pruning.h"
#include "workspace/layer_file.h"

namespace velmar_desktop::tools::file_history {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::file_history");
/// A copy that is being written changes far more often than this.
constexpr std::chrono::minutes ABANDONED_AFTER(1);

using Status = struct stat;

/// What the restore writes of itself into the history: the version that it replaces.
constexpr std::string_view RESTORE_REASON = "restore";

/// Opens the copy `name` of the store held open as `store`, never through a link: a script that
/// can write the store may have swapped one in for it.
base::FileResult<base::File> open_copy(const base::File& store, const std::string& name) {
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  while (true) {
    const auto descriptor =
        ::syscall(SYS_openat2, store.descriptor(), name.c_str(), &how, sizeof how);
    if (descriptor >= 0) return base::File(static_cast<int>(descriptor));
    if (errno == EINTR || errno == EAGAIN) continue;
    // A sandbox around this process may refuse the call it does not know. A backup's name is one
    // name, which O_NOFOLLOW keeps from a link; a longer path is refused without the call.
    if (errno == ENOSYS || errno == EPERM) {
      if (name.contains('/')) return std::unexpected(base::FileError::from_errno(EXDEV));
      return base::File::open_at(store, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    }
    return std::unexpected(base::FileError::from_errno(errno));
  }
}

struct Restored {
  base::File copy;
  Status status;
  std::string timestamp;
};

/// The newest backup of the file whose canonical path is `original`, but for those that a restore
/// made: undoing twice keeps the version that the first undo brought back.
Result<Restored> newest_backup(const fs::path& original, const fs::path& given) {
  // One handle for the manifest and the copy that it names, both read beneath it.
  const auto store = TRY(open_history_dir());
  if (!store) return fail("No backup found for {}", base::path_text(given));
  const auto entries = TRY(read_manifest_in(*store));
  const auto text = base::path_text(original);
  const auto newest =
      std::ranges::find_if(entries.rbegin(), entries.rend(), [&](const auto& entry) {
        return entry.original_path == text && entry.reason != RESTORE_REASON;
      });
  if (newest == entries.rend()) return fail("No backup found for {}", base::path_text(given));

  auto copy = open_copy(*store, newest->backup_filename);
  Status status{};
  if (!copy || ::fstat(copy->descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return fail("Backup file missing: {}. It may have been pruned.", newest->backup_filename);
  }
  return Restored{std::move(*copy), status, newest->timestamp};
}

}  // namespace

Result<base::File> open_backup(const std::string& name) {
  const auto store = TRY(open_history_dir());
  if (!store) return fail("Failed to open: {}", base::os_error(ENOENT));
  return with_context(open_copy(*store, name), "Failed to open");
}

Result<std::string> restore_file(const fs::path& file) {
  const auto original = TRY(with_context(base::canonical_path(file), "Cannot resolve file"));
  auto folder = TRY(with_context(base::File::open(original.parent_path(), O_RDONLY | O_DIRECTORY),
                                 "Failed to restore"));
  const WriteSlot slot{std::move(folder), original.filename().string(), original};
  return restore_file(slot, original.parent_path(), {}, std::nullopt);
}

Result<std::string> restore_file(const WriteSlot& slot, const fs::path& workspace,
                                 const FileHistoryConfig& config,
                                 const std::optional<std::string>& conversation_id) {
  const auto restored = TRY(newest_backup(slot.path, slot.path));
  // The version that the restore replaces is a version too.
  TRY(back_up_slot(slot, workspace, config, RESTORE_REASON, conversation_id));
  TRY(with_context(workspace::write_copy(slot, restored.copy, restored.status.st_size,
                                         {.permissions = restored.status.st_mode & 07777}),
                   "Failed to restore"));
  return fmt::format("Restored from backup ({})", restored.timestamp);
}

Result<std::size_t> tidy_store(const FileHistoryConfig& config) {
  const auto held = TRY(open_store());
  if (!held) return 0;
  const auto lock = TRY(with_context(lock_manifest(*held), "Failed to lock manifest"));
  // A manifest that cannot be read names nothing for sure, so nothing is taken.
  const auto entries = TRY(read_manifest_in(held->folder));
  std::set<std::string> named;
  for (const auto& entry : entries) named.insert(entry.backup_filename);
  const auto aside = find_set_aside(*held, entries, config);

  const auto old_enough = base::wall_now() - ABANDONED_AFTER;
  // What a writer beside still writes is locked, however long it has been under way.
  std::size_t removed =
      remove_abandoned_batches(*held, entries, aside.recent) + remove_abandoned_copies(*held);
  for (const auto& name : aside.lapsed) {
    if (::unlinkat(held->folder.descriptor(), name.c_str(), 0) == 0) ++removed;
  }
  const auto at = held->folder.descriptor();
  for (const auto& name : base::list_open(held->folder).value_or(std::vector<std::string>())) {
    if (named.contains(name)) {
      if (const auto kept = copy_over_link(*held, name); !kept)
        LOG.warn("[file_history] Failed to keep {} apart: {}", name, kept.error().message);
      continue;
    }
    if (aside.kept.contains(name) || name == "manifest.json" || name == "manifest.lock" ||
        is_set_aside_manifest(name) || is_being_written(name))
      continue;
    struct stat status{};
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode))
      continue;
    if (changed_at(status) > old_enough) continue;
    if (::unlinkat(at, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace velmar_desktop::tools::file_history
