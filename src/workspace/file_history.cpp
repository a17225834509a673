#include "workspace/file_history.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/date.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/number.h"
#include "base/tasks.h"
#include "base/text.h"
#include "workspace/history_manifest.h"
#include "workspace/layer_file.h"

namespace velmar_desktop::tools::file_history {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::file_history");
constexpr std::uint64_t BYTES_PER_MB = 1 << 20;
/// A copy that is being written changes far more often than this.
constexpr std::chrono::minutes ABANDONED_AFTER(1);
/// Copies of many small files each wait for the disk; side by side the waits overlap. Each holds
/// two descriptors while it is made.
constexpr std::size_t COPYING_THREADS = 8;
constexpr std::size_t FILES_AT_ONCE = 64;

using Status = struct stat;

/// What a file takes on the disk: a hole takes nothing.
std::uint64_t disk_bytes(const Status& status) {
  constexpr std::uint64_t BLOCK_BYTES = 512;
  return static_cast<std::uint64_t>(std::max<blkcnt_t>(status.st_blocks, 0)) * BLOCK_BYTES;
}

std::unexpected<base::FileError> last_error() {
  return std::unexpected(base::FileError::from_errno(errno));
}

base::FileResult<base::File> duplicate(const base::File& file) {
  const int copy = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  return base::File(copy);
}

/// A backup whose file is in the store, its bytes not yet surely on the disk.
struct Copy {
  fs::path path;
  base::WallTime time;
  /// None where the file itself was linked into the store.
  std::optional<StoreCopy> job;
  /// The file that was linked.
  std::optional<base::File> linked;

  /// A failure leaves no part of the backup behind. A linked file's bytes are as safe on the disk
  /// as they were at its old name: written long ago for a file that the user saved, still on
  /// their way for one that a command wrote moments ago. Waiting for those would make a version
  /// safer than it was, at the price of a command's whole output.
  base::FileResult<> run() const {
    if (job) return job->run();
    return {};
  }
  /// Once the manifest names it.
  base::FileResult<> name() const {
    if (job) return job->name();
    return {};
  }
};

/// Links the open file into the store at `path`. False, with nothing left behind, where it cannot
/// become the backup: it has another name, through which it could still change, or the store
/// cannot link it.
base::FileResult<bool> link_into_store(const base::File& source, const fs::path& path) {
  Status before{};
  if (::fstat(source.descriptor(), &before) != 0) return last_error();
  if (!S_ISREG(before.st_mode) || before.st_nlink != 1) return false;
  // The descriptor's own file, whatever stands at its name by now.
  const auto self = fmt::format("/proc/self/fd/{}", source.descriptor());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST) return last_error();
    return false;
  }
  Status at_name{};
  Status after{};
  const bool named = ::lstat(path.c_str(), &at_name) == 0;
  const bool same = named && ::fstat(source.descriptor(), &after) == 0 &&
                    at_name.st_dev == after.st_dev && at_name.st_ino == after.st_ino;
  // Linked once more by someone else meanwhile: it may change through that name.
  if (same && after.st_nlink == 2) return true;
  if (same) ::unlink(path.c_str());
  return false;
}

/// Creates the copy's file, or links the file itself where `keeping` allows. A name that is taken
/// moves the time on from `from`, which keeps the form of the prefix.
Result<Copy> start_under_free_name(const base::File& source, std::string_view name,
                                   const fs::path& store, base::WallTime from, Keeping keeping) {
  const auto fitting = base::cut_bytes(name, NAME_MAX - NAME_PREFIX_BYTES - PENDING_PREFIX.size());
  for (auto time = from;; time += std::chrono::milliseconds(1)) {
    auto path = store / fmt::format("{}-{}", time_prefix(time), fitting);
    auto copy = TRY(with_context(duplicate(source), "Failed to back up file"));
    if (keeping == Keeping::TakeOver) {
      const auto linked = link_into_store(copy, path);
      if (linked && *linked) return Copy{std::move(path), time, std::nullopt, std::move(copy)};
      if (!linked && linked.error().kind == base::FileError::Kind::AlreadyExists) continue;
      if (!linked) return fail("Failed to back up file: {}", linked.error().message);
    }
    auto started = StoreCopy::start(std::move(copy), path);
    if (started) return Copy{std::move(path), time, std::move(*started), std::nullopt};
    if (started.error().kind != base::FileError::Kind::AlreadyExists) {
      return fail("Failed to back up file: {}", started.error().message);
    }
  }
}

/// Makes the names in `folder` that were made or replaced lately as durable as its files.
base::FileResult<> sync_folder(const fs::path& folder) {
  const auto handle = TRY(base::File::open(folder, O_RDONLY | O_DIRECTORY));
  if (::fsync(handle.descriptor()) != 0) return last_error();
  return {};
}

/// `keep_apart` under the manifest's lock.
base::FileResult<> copy_over_link(const fs::path& backup) {
  // Looked at before it is opened: the store may hold what a command planted there.
  Status named{};
  if (::lstat(backup.c_str(), &named) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (!S_ISREG(named.st_mode) || named.st_nlink <= 1) return {};
  auto source = TRY(base::File::open(backup, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  Status status{};
  if (::fstat(source.descriptor(), &status) != 0) return last_error();
  if (!S_ISREG(status.st_mode) || status.st_nlink <= 1) return {};
  // Unnamed in the manifest: what a kill leaves of it is tidied away.
  const auto beside =
      backup.parent_path() / fmt::format(".velmar-{}.tmp", base::to_hex(base::random_bytes(8)));
  const auto copy = TRY(StoreCopy::start(std::move(source), beside));
  TRY(copy.run());
  TRY(copy.name());
  if (::rename(beside.c_str(), backup.c_str()) != 0) {
    const auto failure = last_error();
    base::remove_file(beside);
    return failure;
  }
  return {};
}

/// The manifest's form of a time, local and without a zone.
constexpr std::string_view TIMESTAMP_FORMAT = "%Y-%m-%dT%H:%M:%S";
/// Far enough back for any setting; a larger one would leave the clock's range.
constexpr std::uint64_t MOST_PROTECTED_DAYS = 100 * 366;

/// Entries from this time on may be protected. Timestamps are compared as text, as the listing
/// sorts them.
std::string protection_start(const FileHistoryConfig& config) {
  const auto days = std::chrono::days(std::min(config.protected_days, MOST_PROTECTED_DAYS));
  return base::format_local(base::wall_now() - days, TIMESTAMP_FORMAT);
}

/// A file as one conversation found it: the entries of no conversation count as one.
using Change = std::pair<std::string_view, std::string_view>;

Change change_of(const ManifestEntry& entry) {
  constexpr std::string_view NONE = "\n";
  return {entry.original_path,
          entry.conversation_id ? std::string_view(*entry.conversation_id) : NONE};
}

/// Which entries the limits may not take: for each file and conversation, the oldest version of
/// the protected days, the one that the file had before that conversation first changed it.
std::vector<bool> protected_entries(const std::vector<ManifestEntry>& entries,
                                    const FileHistoryConfig& config) {
  std::vector<bool> kept(entries.size(), false);
  if (config.protected_days == 0) return kept;
  const auto start = protection_start(config);
  std::set<Change> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].timestamp >= start) kept[i] = seen.insert(change_of(entries[i])).second;
  }
  return kept;
}

/// What a copy of the store takes on the disk; nothing where it is gone.
std::uint64_t disk_bytes_at(const fs::path& store, const std::string& name) {
  Status status{};
  if (::lstat((store / name).c_str(), &status) != 0) return 0;
  return disk_bytes(status);
}

/// Says once, until the history fits again, that it holds more than its bound.
void note_bound(std::uint64_t total, std::uint64_t limit, const FileHistoryConfig& config) {
  static std::atomic<bool> said = false;
  if (total <= limit) {
    said = false;
  } else if (!said.exchange(true)) {
    LOG.warn(
        "[file_history] The history takes {} MiB, more than its {} MiB: the versions that files "
        "had before a conversation changed them are kept for {} days",
        total / BYTES_PER_MB, config.max_storage_mb, config.protected_days);
  }
}

std::uint64_t storage_limit(const FileHistoryConfig& config) {
  return base::saturating_mul(config.max_storage_mb, BYTES_PER_MB);
}

/// A new entry, with what its copy takes on the disk.
struct Pending {
  ManifestEntry entry;
  std::uint64_t disk_bytes = 0;
};

/// Takes out of `entries`, whose last `added` are new, the oldest versions that the limits leave
/// no room for. The protected ones stay; the count of versions is kept among the others, and so
/// is the bound of the storage, which counts what the copies take on the disk.
void prune(std::vector<ManifestEntry>& entries, const std::vector<std::uint64_t>& disk,
           std::size_t added, const FileHistoryConfig& config, std::vector<std::string>& pruned) {
  const auto kept = protected_entries(entries, config);
  std::vector<bool> dropped(entries.size(), false);

  std::unordered_map<std::string_view, std::uint64_t> excess;
  for (auto i = entries.size() - added; i < entries.size(); ++i)
    excess.emplace(entries[i].original_path, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto found = excess.find(entries[i].original_path);
    if (found != excess.end() && !kept[i]) ++found->second;
  }
  for (auto& [original, count] : excess) count = base::saturating_sub(count, config.max_versions);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto found = excess.find(entries[i].original_path);
    if (found == excess.end() || found->second == 0 || kept[i]) continue;
    --found->second;
    dropped[i] = true;
  }

  const auto limit = storage_limit(config);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!dropped[i]) total = base::saturating_add(total, disk[i]);
  }
  for (std::size_t i = 0; i < entries.size() && total > limit; ++i) {
    if (dropped[i] || kept[i]) continue;
    dropped[i] = true;
    total -= disk[i];
  }
  note_bound(total, limit, config);

  std::vector<ManifestEntry> left;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (dropped[i]) {
      pruned.push_back(entries[i].backup_filename);
    } else {
      left.push_back(std::move(entries[i]));
    }
  }
  entries = std::move(left);
}

/// The manifest with a new entry, ready to replace the old one while its lock is held.
struct StagedRecord {
  base::FileLock lock;
  base::StagedFile manifest;
  /// Copies to remove once the manifest no longer names them.
  std::vector<std::string> pruned;
};

Result<StagedRecord> stage_record(std::vector<Pending> added, const fs::path& store,
                                  const FileHistoryConfig& config) {
  auto lock = TRY(with_context(lock_manifest(store), "Failed to write manifest"));
  auto entries = read_manifest_for_update(store);
  std::vector<std::uint64_t> disk;
  for (const auto& entry : entries) disk.push_back(disk_bytes_at(store, entry.backup_filename));
  for (auto& pending : added) {
    entries.push_back(std::move(pending.entry));
    disk.push_back(pending.disk_bytes);
  }
  std::vector<std::string> pruned;
  prune(entries, disk, added.size(), config, pruned);
  auto manifest = TRY(stage_manifest(entries));
  return StagedRecord{std::move(lock), std::move(manifest), std::move(pruned)};
}

/// Fills the copy and records it. The copy and the new manifest each wait for the disk, so they are
/// written side by side; the manifest takes its place, and names the copy, only once the copy is
/// whole, and is on the disk when this returns. On failure neither is left behind, but for a copy
/// that the manifest names already.
Result<> fill_and_record(const Copy& copy, Pending entry, const fs::path& store,
                         const FileHistoryConfig& config) {
  base::FileResult<> copied;
  std::optional<Result<StagedRecord>> staged;
  base::parallel_for(2, 2, [&](std::size_t task) {
    if (task == 0) {
      copied = copy.run();
    } else {
      staged.emplace(stage_record({std::move(entry)}, store, config));
    }
  });
  if (!copied) return fail("Failed to back up file: {}", copied.error().message);
  const auto recorded = *staged
                            ? with_context((*staged)->manifest.commit(), "Failed to write manifest")
                            : Result<>(std::unexpected(staged->error()));
  if (!recorded) {
    if (copy.job) copy.job->discard();
    base::remove_file(copy.path);
    return recorded;
  }
  TRY(with_context(copy.name(), "Failed to back up file"));
  for (const auto& pruned : (*staged)->pruned) base::remove_file(store / pruned);
  // The manifest's new name, before the caller changes the file: a manifest that a power failure
  // took back would leave the copy unnamed, and the store drops unnamed copies.
  return with_context(sync_folder(store), "Failed to write manifest");
}

/// A backup whose copy has been created, not filled, and whose entry waits to be recorded.
struct Started {
  Copy copy;
  Pending entry;
  fs::path store;
};

/// Whether a new backup would be protected, asked only where the limits would leave no room for
/// it at all. Reads the manifest once, at the first question.
class FirstChanges {
 public:
  explicit FirstChanges(const FileHistoryConfig& config) : config_(config) {}

  bool would_protect(const fs::path& original, const std::optional<std::string>& conversation) {
    if (config_.protected_days == 0) return false;
    if (!changes_) {
      changes_.emplace();
      entries_ = read_manifest().value_or(std::vector<ManifestEntry>());
      const auto start = protection_start(config_);
      for (const auto& entry : entries_) {
        if (entry.timestamp >= start) changes_->insert(change_of(entry));
      }
    }
    const auto path = base::path_text(original);
    const ManifestEntry probe{.original_path = path, .conversation_id = conversation};
    return !changes_->contains(change_of(probe));
  }

 private:
  const FileHistoryConfig& config_;
  std::vector<ManifestEntry> entries_;
  std::optional<std::set<Change>> changes_;
};

/// None when no copy is to be made.
Result<std::optional<Started>> start_backup(const base::File& source, const fs::path& original,
                                            const fs::path& workspace,
                                            const FileHistoryConfig& config,
                                            std::string_view reason,
                                            const std::optional<std::string>& conversation_id,
                                            base::WallTime from, Keeping keeping,
                                            FirstChanges& first_changes) {
  if (!config.enabled) return std::nullopt;
  const auto name = base::file_name(original);
  if (!name || !base::is_valid_utf8(*name)) return fail("Invalid filename");
  Status status{};
  if (::fstat(source.descriptor(), &status) != 0) {
    return fail("Failed to read file metadata: {}", base::os_error(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return fail("Failed to back up file: {}",
                base::os_error(S_ISDIR(status.st_mode) ? EISDIR : EINVAL));
  }
  auto store = TRY(history_dir());
  TRY(with_context(base::create_dirs(store, 0700), "Failed to create history dir"));
  const auto disk = disk_bytes(status);
  // A copy that the limits would take again at once is not made, unless it is protected.
  if ((config.max_versions == 0 || disk > storage_limit(config)) &&
      !first_changes.would_protect(original, conversation_id))
    return std::nullopt;

  auto copy = TRY(start_under_free_name(source, *name, store, from, keeping));
  ManifestEntry entry{
      .backup_filename = copy.path.filename().string(),
      .original_path = base::path_text(original),
      .workspace = base::path_text(base::canonical_path(workspace).value_or(workspace)),
      .reason = std::string(reason),
      .timestamp = base::format_local(copy.time, TIMESTAMP_FORMAT),
      .size_bytes = static_cast<std::uint64_t>(status.st_size),
      .conversation_id = conversation_id};
  return Started{std::move(copy), {std::move(entry), disk}, std::move(store)};
}

}  // namespace

Result<std::optional<fs::path>> backup_file(const fs::path& file, const fs::path& workspace,
                                            const FileHistoryConfig& config,
                                            std::string_view reason) {
  return backup_file_with_context(file, workspace, config, reason, std::nullopt);
}

Result<std::optional<fs::path>> backup_file_with_context(
    const fs::path& file, const fs::path& workspace, const FileHistoryConfig& config,
    std::string_view reason, const std::optional<std::string>& conversation_id) {
  if (!config.enabled || !base::path_exists(file)) return std::nullopt;
  const auto original = TRY(with_context(base::canonical_path(file), "Cannot resolve file"));
  auto source = TRY(with_context(base::File::open(original, O_RDONLY | O_NONBLOCK),
                                 "Failed to read file metadata"));
  return backup_open_file(std::move(source), original, workspace, config, reason, conversation_id);
}

Result<std::optional<fs::path>> backup_open_file(
    base::File source, const fs::path& original, const fs::path& workspace,
    const FileHistoryConfig& config, std::string_view reason,
    const std::optional<std::string>& conversation_id) {
  if (!config.enabled) return std::nullopt;
  remove_abandoned_copies(TRY(history_dir()));
  FirstChanges first_changes(config);
  auto started = TRY(start_backup(source, original, workspace, config, reason, conversation_id,
                                  base::wall_now(), Keeping::Copy, first_changes));
  if (!started) return std::nullopt;
  TRY(fill_and_record(started->copy, std::move(started->entry), started->store, config));
  return started->copy.path;
}

Result<std::vector<Result<std::optional<fs::path>>>> backup_files(
    const std::vector<fs::path>& originals,
    const std::function<base::FileResult<base::File>(std::size_t)>& open, const fs::path& workspace,
    const FileHistoryConfig& config, std::string_view reason,
    const std::optional<std::string>& conversation_id, Keeping keeping,
    std::vector<bool>* taken_over) {
  std::vector<Result<std::optional<fs::path>>> copies(originals.size(), std::nullopt);
  if (taken_over != nullptr) taken_over->assign(originals.size(), false);
  std::vector<std::optional<Pending>> entries(originals.size());
  if (config.enabled && !originals.empty()) remove_abandoned_copies(TRY(history_dir()));
  FirstChanges first_changes(config);
  // Files of one name would each try every stamp that the ones before them took.
  std::unordered_map<std::string, base::WallTime> next_stamp;
  for (std::size_t first = 0; first < originals.size(); first += FILES_AT_ONCE) {
    const auto end = std::min(originals.size(), first + FILES_AT_ONCE);
    std::vector<std::optional<Started>> started(end - first);
    for (auto i = first; i < end; ++i) {
      const auto name = base::file_name(originals[i]).value_or("");
      auto source = open(i);
      auto begun =
          source
              ? start_backup(*source, originals[i], workspace, config, reason, conversation_id,
                             std::max(base::wall_now(), next_stamp[name]), keeping, first_changes)
              : fail("Failed to back up file: {}", source.error().message);
      if (!begun) {
        copies[i] = std::unexpected(begun.error());
      } else if (*begun) {
        next_stamp[name] = (*begun)->copy.time + std::chrono::milliseconds(1);
        started[i - first] = std::move(*begun);
      }
    }
    base::parallel_for(started.size(), COPYING_THREADS, [&](std::size_t j) {
      if (!started[j]) return;
      // Named at once: a batch's copies are not held until the manifest names them, and one that
      // a kill leaves unlisted goes at the next start.
      auto copied = started[j]->copy.run();
      if (copied) copied = started[j]->copy.name();
      if (!copied) {
        copies[first + j] = fail("Failed to back up file: {}", copied.error().message);
      } else {
        copies[first + j] = started[j]->copy.path;
        entries[first + j] = std::move(started[j]->entry);
      }
    });
    // After the copies: the bits of a vector<bool> share their words, so no thread may set one.
    for (std::size_t j = 0; taken_over != nullptr && j < started.size(); ++j) {
      if (started[j] && copies[first + j]) (*taken_over)[first + j] = !started[j]->copy.job;
    }
  }

  std::vector<Pending> made;
  for (const auto& entry : entries) {
    if (entry) made.push_back(*entry);
  }
  if (made.empty()) return copies;
  const auto store = TRY(history_dir());
  const auto recorded = [&]() -> Result<> {
    auto staged = TRY(stage_record(std::move(made), store, config));
    TRY(with_context(staged.manifest.commit(), "Failed to write manifest"));
    for (const auto& pruned : staged.pruned) base::remove_file(store / pruned);
    // The names of the backups and of the manifest, before the caller replaces the files.
    return with_context(sync_folder(store), "Failed to write manifest");
  }();
  if (!recorded) {
    for (std::size_t i = 0; i < originals.size(); ++i) {
      if (!entries[i]) continue;
      base::remove_file(store / entries[i]->entry.backup_filename);
      copies[i] = std::unexpected(recorded.error());
    }
  }
  return copies;
}

namespace {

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
    // name, which O_NOFOLLOW keeps from a link.
    if (errno == ENOSYS || errno == EPERM) {
      return base::File::open_at(store, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    }
    return last_error();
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
  const auto store_path = TRY(history_dir());
  const auto entries = TRY(read_manifest());
  const auto text = base::path_text(original);
  const auto newest =
      std::ranges::find_if(entries.rbegin(), entries.rend(), [&](const auto& entry) {
        return entry.original_path == text && entry.reason != RESTORE_REASON;
      });
  if (newest == entries.rend()) return fail("No backup found for {}", base::path_text(given));

  const auto missing = [&] {
    return fail("Backup file missing: {}. It may have been pruned.", newest->backup_filename);
  };
  const auto store = base::File::open(store_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!store) return missing();
  auto copy = open_copy(*store, newest->backup_filename);
  Status status{};
  if (!copy || ::fstat(copy->descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return missing();
  }
  return Restored{std::move(*copy), status, newest->timestamp};
}

}  // namespace

Result<base::File> open_backup(const std::string& name) {
  const auto store = TRY(with_context(
      base::File::open(TRY(history_dir()), O_RDONLY | O_DIRECTORY | O_NOFOLLOW), "Failed to open"));
  return with_context(open_copy(store, name), "Failed to open");
}

Result<> back_up_slot(const WriteSlot& slot, const fs::path& workspace,
                      const FileHistoryConfig& config, std::string_view reason,
                      const std::optional<std::string>& conversation_id) {
  const auto existing = slot.existing();
  if (!config.enabled || !existing || !existing->is_file()) return {};
  auto source = slot.open_existing(O_RDONLY);
  const auto backup =
      source ? backup_open_file(std::move(*source), slot.path, workspace, config, reason,
                                conversation_id)
             : Result<std::optional<fs::path>>(std::unexpected(source.error().message));
  if (!backup) return std::unexpected(not_changed(slot.path, backup.error()));
  return {};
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

Result<std::uint64_t> history_disk_bytes() {
  const auto store = TRY(history_dir());
  std::uint64_t total = 0;
  for (const auto& entry : read_manifest().value_or(std::vector<ManifestEntry>())) {
    total = base::saturating_add(total, disk_bytes_at(store, entry.backup_filename));
  }
  return total;
}

std::string not_changed(const fs::path& file, std::string_view failure) {
  // The system's own words, without the step that they came from.
  const auto cause = failure.find(": ");
  if (cause != std::string_view::npos && failure.starts_with("Failed to")) {
    failure.remove_prefix(cause + 2);
  }
  const auto name = base::file_name(file).value_or(base::path_text(file));
  return fmt::format("Not changed: the backup of {} could not be written: {}.",
                     base::to_valid_utf8(name),
                     failure.ends_with(".") ? failure.substr(0, failure.size() - 1) : failure);
}

Result<> keep_apart(const fs::path& backup) {
  const auto lock =
      TRY(with_context(lock_manifest(backup.parent_path()), "Failed to lock manifest"));
  return with_context(copy_over_link(backup), "Failed to back up file");
}

Result<std::size_t> tidy_store() {
  const auto store = TRY(history_dir());
  if (!base::is_dir(store)) return 0;
  const auto lock = TRY(with_context(lock_manifest(store), "Failed to lock manifest"));
  // A manifest that cannot be read names nothing for sure, so nothing is taken.
  const auto entries = TRY(read_manifest());
  std::set<std::string> named;
  for (const auto& entry : entries) named.insert(entry.backup_filename);

  const auto old_enough = base::wall_now() - ABANDONED_AFTER;
  std::size_t removed = 0;
  for (const auto& path : base::entries_of(store)) {
    const auto name = path.filename().string();
    if (named.contains(name)) {
      if (const auto kept = copy_over_link(path); !kept)
        LOG.warn("[file_history] Failed to keep {} apart: {}", name, kept.error().message);
      continue;
    }
    if (name == "manifest.json" || name == "manifest.lock" ||
        name.starts_with("manifest.json.corrupt-")) {
      continue;
    }
    // A copy keeps its original's time of change, so the time of its own creation is read.
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) continue;
    const auto changed = base::WallTime(std::chrono::seconds(status.st_ctim.tv_sec) +
                                        std::chrono::nanoseconds(status.st_ctim.tv_nsec));
    if (changed > old_enough) continue;
    if (base::remove_file(path)) ++removed;
  }
  return removed;
}

}  // namespace velmar_desktop::tools::file_history
