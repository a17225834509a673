#pragma once

/// The user's one store of backups, `~/.velmar/file_history/`, which serves all workspaces.
/// Everything here is safe to call from several threads and processes at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json_fwd.h"
#include "base/result.h"
#include "workspace/file_history_config.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::file_history {

/// One backup, as `manifest.json` records it.
struct ManifestEntry {
  static Result<ManifestEntry> decode(const OrderedJson& value);

  /// The name of the copy in the store.
  std::string backup_filename;
  /// Canonical.
  std::string original_path;
  std::string workspace;
  std::string reason;
  /// Local time, without a zone.
  std::string timestamp;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> conversation_id;
};

/// One backup, as the window lists it.
struct FileHistoryEntry {
  OrderedJson to_json() const;

  std::string backup_path;
  std::string original_path;
  std::string workspace;
  std::string filename;
  std::string reason;
  std::string timestamp;
  std::uint64_t size_bytes = 0;
};

/// Creates nothing. Fails where the store, or `~/.velmar` above it, is another account's, or a
/// link stands in the store's place.
Result<fs::path> history_dir();
/// The store held open, checked as `history_dir` checks it; none where it is not made yet. What is
/// read of the store is read beneath this handle, whatever has since come to stand at its path.
Result<std::optional<base::File>> open_history_dir();

/// The entries, oldest first. Those whose name would lead out of the store are left out.
Result<std::vector<ManifestEntry>> read_manifest();

/// Copies `file` into the history before it is changed, and prunes older copies. Yields no path
/// when history is off, there is no such file, or the limits leave no room for it.
Result<std::optional<fs::path>> backup_file(const fs::path& file, const fs::path& workspace,
                                            const FileHistoryConfig& config,
                                            std::string_view reason);
Result<std::optional<fs::path>> backup_file_with_context(
    const fs::path& file, const fs::path& workspace, const FileHistoryConfig& config,
    std::string_view reason, const std::optional<std::string>& conversation_id);

/// The same for a file that the caller holds open: the copy is made from `source`, and `original`
/// (canonical) is only the name that the manifest records. A source that is no regular file fails.
Result<std::optional<fs::path>> backup_open_file(base::File source, const fs::path& original,
                                                 const fs::path& workspace,
                                                 const FileHistoryConfig& config,
                                                 std::string_view reason,
                                                 const std::optional<std::string>& conversation_id);

/// How `backup_files` keeps the old content of a file.
enum class Keeping {
  /// In a copy of its bytes.
  Copy,
  /// The caller replaces or removes each file's name right after its backup, so the file itself
  /// may become the backup: where it has no other name and lies on the store's file system, it is
  /// linked into the store, and its bytes are neither read nor written again. Else it is copied.
  /// A file taken over whose name then stays where it was must be given `keep_apart`.
  TakeOver,
};

/// The same for many files at once, whose entries are recorded in one write of the manifest: a
/// command may change thousands. `open(i)` opens the file of `originals[i]` (canonical), only
/// when its copy is made. Each file has its own outcome, in the order of `originals`. The
/// backups and the manifest that names them are on the disk when this returns. `taken_over`,
/// where given, says of each file whether it was taken over: its stamp of change then moved, even
/// where the limits pruned its backup again at once.
Result<std::vector<Result<std::optional<fs::path>>>> backup_files(
    const std::vector<fs::path>& originals,
    const std::function<base::FileResult<base::File>(std::size_t)>& open, const fs::path& workspace,
    const FileHistoryConfig& config, std::string_view reason,
    const std::optional<std::string>& conversation_id, Keeping keeping = Keeping::Copy,
    std::vector<bool>* taken_over = nullptr);

/// Gives a backup that shares its file with another name, such as one taken over whose name
/// stayed, a file of its own, so that a change made through that name no longer reaches it.
Result<> keep_apart(const fs::path& backup);

/// The answer for a change that was not made because the backup of `file` failed with `failure`:
/// "Not changed: the backup of a.txt could not be written: No space left on device."
std::string not_changed(const fs::path& file, std::string_view failure);

/// Backs up the regular file that stands at `slot` before it is changed; nothing when history is
/// off or nothing is there. A failure is worded as `not_changed`.
Result<> back_up_slot(const WriteSlot& slot, const fs::path& workspace,
                      const FileHistoryConfig& config, std::string_view reason,
                      const std::optional<std::string>& conversation_id);

/// Opens the copy `name` of the store for reading, never through a link.
Result<base::File> open_backup(const std::string& name);

/// Puts the newest backup of `file` back in its place, and says from when that is. The version
/// that it replaces goes into the history first, as any change's does, with the default settings.
Result<std::string> restore_file(const fs::path& file);
/// The same for the file at a slot of `workspace`, which is written through its folder's handle,
/// with the history's settings of the caller. The backup is read from the store's handle, never
/// through a link. A version that cannot be backed up is not replaced.
Result<std::string> restore_file(const WriteSlot& slot, const fs::path& workspace,
                                 const FileHistoryConfig& config,
                                 const std::optional<std::string>& conversation_id);

/// Removes what a process that was killed while it wrote a backup may have left in the store: a
/// copy that the manifest does not name, and a manifest written beside its place. Nothing that a
/// live writer still holds is taken, and of the copies that took their names only those that have
/// not changed for a while, as another process may be recording them just now. A backup that a
/// killed commit took over and left sharing its file is kept apart. What a manifest set aside may
/// name is kept for the days of `config`. Gives how many files it removed.
Result<std::size_t> tidy_store(const FileHistoryConfig& config);

/// What the copies of the history take on the disk, in bytes, as its storage bound counts them;
/// a hole takes nothing.
Result<std::uint64_t> history_disk_bytes(const FileHistoryConfig& config);

/// All backups whose copy still exists, newest first. Takes in the older store on the way. Fails,
/// saying why, where the manifest cannot be read.
Result<std::vector<FileHistoryEntry>> list_file_history();

}  // namespace velmar_desktop::tools::file_history
