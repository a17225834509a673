/// The backup itself: a copy of the old file, or the file itself, put in the store and recorded.

#include "workspace/file_history.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/date.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"
#include "workspace/history_batch.h"
#include "workspace/history_manifest.h"
#include "workspace/history_pruning.h"

namespace velmar_desktop::tools::file_history {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::file_history");

/// Copies of many small files each wait for the disk; side by side the waits overlap. Each holds
/// two descriptors while it is made.
constexpr std::size_t COPYING_THREADS = 8;
constexpr std::size_t FILES_AT_ONCE = 64;

using Status = struct stat;

std::unexpected<base::FileError> last_error() {
  return std::unexpected(base::FileError::from_errno(errno));
}

/// A backup whose file is in the store, its bytes not yet surely on the disk.
struct Copy {
  fs::path path;
  base::WallTime time;
  /// None where the file itself was linked into the store.
  std::optional<StoreCopy> job;
  /// The file that was linked.
  std::optional<base::File> linked;
  /// The folder that holds it: the store, or a batch's folder.
  base::File folder;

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
  /// Takes it out of its folder again, before any manifest names it.
  void remove() const {
    if (job) {
      job->discard();
    } else {
      ::unlinkat(folder.descriptor(), path.filename().c_str(), 0);
    }
  }
};

/// Links the open file into the open folder `folder` as `name`. False, with nothing left behind,
/// where it cannot become the backup: it has another name, through which it could still change,
/// or the store cannot link it.
base::FileResult<bool> link_into_store(const base::File& source, const base::File& folder,
                                       const std::string& name) {
  Status before{};
  if (::fstat(source.descriptor(), &before) != 0) return last_error();
  if (!S_ISREG(before.st_mode) || before.st_nlink != 1) return false;
  // The descriptor's own file, whatever stands at its name by now.
  const auto self = fmt::format("/proc/self/fd/{}", source.descriptor());
  if (::linkat(AT_FDCWD, self.c_str(), folder.descriptor(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST) return last_error();
    return false;
  }
  Status at_name{};
  Status after{};
  const bool named =
      ::fstatat(folder.descriptor(), name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0;
  const bool same = named && ::fstat(source.descriptor(), &after) == 0 &&
                    at_name.st_dev == after.st_dev && at_name.st_ino == after.st_ino;
  // Linked once more by someone else meanwhile: it may change through that name.
  if (same && after.st_nlink == 2) return true;
  if (same) ::unlinkat(folder.descriptor(), name.c_str(), 0);
  return false;
}

/// The name of a copy of the file `name` made at `time`.
std::string copy_name(base::WallTime time, std::string_view name) {
  return fmt::format("{}-{}", time_prefix(time), name);
}

/// Creates the copy's file in the store, or in `batch`'s folder, or links the file itself there
/// where `keeping` allows, under a name that the store has not taken. A name that is taken moves
/// the time on from `from`, which keeps the form of the prefix.
Result<Copy> start_under_free_name(const base::File& source, std::string_view name,
                                   const Store& store, const Batch* batch, base::WallTime from,
                                   Keeping keeping) {
  const auto& folder = batch != nullptr ? batch->folder() : store.folder;
  const auto& folder_path = batch != nullptr ? batch->path() : store.path;
  const auto fitting = base::cut_bytes(name, NAME_MAX - NAME_PREFIX_BYTES - PENDING_PREFIX.size());
  for (auto time = from;; time += std::chrono::milliseconds(1)) {
    const auto free = copy_name(time, fitting);
    if (batch != nullptr && base::link_info_at(store.folder, free)) continue;
    auto path = folder_path / free;
    auto held = TRY(with_context(duplicate(folder), "Failed to back up file"));
    auto copy = TRY(with_context(duplicate(source), "Failed to back up file"));
    if (keeping == Keeping::TakeOver) {
      const auto linked = link_into_store(copy, folder, free);
      if (linked && *linked)
        return Copy{std::move(path), time, std::nullopt, std::move(copy), std::move(held)};
      if (!linked && linked.error().kind == base::FileError::Kind::AlreadyExists) continue;
      if (!linked) return fail("Failed to back up file: {}", linked.error().message);
    }
    auto started = StoreCopy::start(std::move(copy), folder, free);
    if (started)
      return Copy{std::move(path), time, std::move(*started), std::nullopt, std::move(held)};
    if (started.error().kind != base::FileError::Kind::AlreadyExists) {
      return fail("Failed to back up file: {}", started.error().message);
    }
  }
}

/// Makes the names in the store that were made or replaced lately as durable as its files.
base::FileResult<> sync_folder(const Store& store) {
  if (::fsync(store.folder.descriptor()) != 0) return last_error();
  return {};
}

/// Fills the copy and records it. The copy and the new manifest each wait for the disk, so they are
/// written side by side; the manifest takes its place, and names the copy, only once the copy is
/// whole, and is on the disk when this returns. On failure neither is left behind, but for a copy
/// that the manifest names already.
Result<> fill_and_record(const Copy& copy, Pending entry, const Store& store,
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
  const auto recorded =
      *staged ? (*staged)->manifest.commit() : Result<>(std::unexpected(staged->error()));
  if (!recorded) {
    copy.remove();
    return recorded;
  }
  TRY(with_context(copy.name(), "Failed to back up file"));
  for (const auto& pruned : (*staged)->pruned)
    ::unlinkat(store.folder.descriptor(), pruned.c_str(), 0);
  // The manifest's new name, before the caller changes the file: a manifest that a power failure
  // took back would leave the copy unnamed, and the store drops unnamed copies.
  return with_context(sync_folder(store), "Failed to write manifest");
}

/// A backup whose copy has been created, not filled, and whose entry waits to be recorded.
struct Started {
  Copy copy;
  Pending entry;
};

/// None when no copy is to be made. The copy is made in the store, or in the folder of `batch`.
Result<std::optional<Started>> start_backup(
    const Store& store, const base::File& source, const fs::path& original,
    const fs::path& workspace, const FileHistoryConfig& config, std::string_view reason,
    const std::optional<std::string>& conversation_id, base::WallTime from, Keeping keeping,
    FirstChanges& first_changes, const Batch* batch = nullptr) {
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
  const auto disk = disk_bytes(status);
  // A copy that the limits would take again at once is not made, unless it is protected.
  if ((config.max_versions == 0 || disk > storage_limit(config)) &&
      !first_changes.would_protect(original, conversation_id))
    return std::nullopt;

  auto copy = TRY(start_under_free_name(source, *name, store, batch, from, keeping));
  ManifestEntry entry{
      .backup_filename = copy.path.filename().string(),
      .original_path = base::path_text(original),
      .workspace = base::path_text(base::canonical_path(workspace).value_or(workspace)),
      .reason = std::string(reason),
      .timestamp = base::format_local(copy.time, TIMESTAMP_FORMAT),
      .size_bytes = static_cast<std::uint64_t>(status.st_size),
      .conversation_id = conversation_id};
  return Started{std::move(copy), {std::move(entry), disk}};
}

/// Links the copy `name` of the batch's folder `in_batch` into the store. Fails with EEXIST also
/// where a backup beside still writes a copy that is to take that name: a copy takes its name
/// only after the manifest names it, so the name alone does not tell that it is taken.
bool linked_into_store(int in_batch, const std::string& name, const Store& store) {
  const auto at = store.folder.descriptor();
  if (::linkat(in_batch, name.c_str(), at, name.c_str(), 0) != 0) return false;
  // That writer creates its copy before it looks at the name, and this links before it looks at
  // the copy: of two at once, one sees the other.
  Status pending{};
  const auto copy = fmt::format("{}{}", PENDING_PREFIX, name);
  if (::fstatat(at, copy.c_str(), &pending, AT_SYMLINK_NOFOLLOW) != 0) return true;
  ::unlinkat(at, name.c_str(), 0);
  errno = EEXIST;
  return false;
}

/// Gives the copy of `entry` that was made in `batch` at `time` its name in the store too, with
/// the manifest's lock held: under a later stamp where another writer took that name meanwhile.
base::FileResult<> name_in_store(const Batch& batch, ManifestEntry& entry, base::WallTime time,
                                 const Store& store) {
  // A copy, as the entry's name is replaced below.
  const auto file = entry.backup_filename.substr(NAME_PREFIX_BYTES);
  const auto in_batch = batch.folder().descriptor();
  while (!linked_into_store(in_batch, entry.backup_filename, store)) {
    if (errno != EEXIST) return last_error();
    time += std::chrono::milliseconds(1);
    auto later = copy_name(time, file);
    if (::renameat2(in_batch, entry.backup_filename.c_str(), in_batch, later.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return last_error();
    }
    entry.backup_filename = std::move(later);
    entry.timestamp = base::format_local(time, TIMESTAMP_FORMAT);
  }
  return {};
}

}  // namespace

base::FileResult<> copy_over_link(const Store& store, const std::string& name) {
  // Looked at before it is opened: the store may hold what a command planted there.
  const auto at = store.folder.descriptor();
  Status named{};
  if (::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (!S_ISREG(named.st_mode) || named.st_nlink <= 1) return {};
  auto source = TRY(base::File::open_at(store.folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  Status status{};
  if (::fstat(source.descriptor(), &status) != 0) return last_error();
  if (!S_ISREG(status.st_mode) || status.st_nlink <= 1) return {};
  // Unnamed in the manifest: what a kill leaves of it is tidied away.
  const auto beside = fmt::format(".velmar-{}.tmp", base::to_hex(base::random_bytes(8)));
  const auto copy = TRY(StoreCopy::start(std::move(source), store.folder, beside));
  TRY(copy.run());
  TRY(copy.name());
  if (::renameat(at, beside.c_str(), at, name.c_str()) != 0) {
    const auto failure = last_error();
    ::unlinkat(at, beside.c_str(), 0);
    return failure;
  }
  return {};
}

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
  const auto store = TRY(make_store());
  remove_abandoned_copies(store);
  FirstChanges first_changes(config);
  auto started = TRY(start_backup(store, source, original, workspace, config, reason,
                                  conversation_id, base::wall_now(), Keeping::Copy, first_changes));
  if (!started) return std::nullopt;
  TRY(fill_and_record(started->copy, std::move(started->entry), store, config));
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
  if (!config.enabled || originals.empty()) return copies;
  const auto store = TRY(make_store());
  remove_abandoned_copies(store);
  // A disk too full for a folder may still take the links of the files themselves: the copies are
  // then named in the store at once, and one that a kill leaves unnamed goes at a later start.
  const auto batch = Batch::open(store);
  if (!batch) LOG.warn("[file_history] Failed to make a batch's folder: {}", batch.error().message);
  std::vector<std::optional<Pending>> entries(originals.size());
  std::vector<base::WallTime> times(originals.size());
  FirstChanges first_changes(config);
  // Files of one name would each try every stamp that the ones before them took.
  std::unordered_map<std::string, base::WallTime> next_stamp;
  for (std::size_t first = 0; first < originals.size(); first += FILES_AT_ONCE) {
    const auto end = std::min(originals.size(), first + FILES_AT_ONCE);
    std::vector<std::optional<Started>> started(end - first);
    for (auto i = first; i < end; ++i) {
      const auto name = base::file_name(originals[i]).value_or("");
      auto source = open(i);
      auto begun = source
                       ? start_backup(store, *source, originals[i], workspace, config, reason,
                                      conversation_id, std::max(base::wall_now(), next_stamp[name]),
                                      keeping, first_changes, batch ? &*batch : nullptr)
                       : fail("Failed to back up file: {}", source.error().message);
      if (!begun) {
        copies[i] = std::unexpected(begun.error());
      } else if (*begun) {
        next_stamp[name] = (*begun)->copy.time + std::chrono::milliseconds(1);
        times[i] = (*begun)->copy.time;
        started[i - first] = std::move(*begun);
      }
    }
    base::parallel_for(started.size(), COPYING_THREADS, [&](std::size_t j) {
      if (!started[j]) return;
      // Named at once in the batch's folder: a batch's copies are not held open until the
      // manifest names them.
      auto copied = started[j]->copy.run();
      if (copied) copied = started[j]->copy.name();
      if (!copied) {
        copies[first + j] = fail("Failed to back up file: {}", copied.error().message);
      } else {
        entries[first + j] = std::move(started[j]->entry);
      }
    });
    // After the copies: the bits of a vector<bool> share their words, so no thread may set one.
    for (std::size_t j = 0; taken_over != nullptr && j < started.size(); ++j) {
      if (started[j] && entries[first + j]) (*taken_over)[first + j] = !started[j]->copy.job;
    }
  }
  if (std::ranges::none_of(entries, [](const auto& entry) { return entry.has_value(); }))
    return copies;

  const auto recorded = [&]() -> Result<> {
    auto update = TRY(begin_update(store, config));
    std::vector<Pending> made;
    for (std::size_t i = 0; i < originals.size(); ++i) {
      if (!entries[i]) continue;
      const auto named =
          batch ? name_in_store(*batch, entries[i]->entry, times[i], store) : base::FileResult<>();
      if (!named) {
        copies[i] = fail("Failed to back up file: {}", named.error().message);
        entries[i].reset();
        continue;
      }
      copies[i] = store.path / entries[i]->entry.backup_filename;
      made.push_back(*entries[i]);
    }
    if (made.empty()) return {};
    auto staged = TRY(stage_record(std::move(update), std::move(made), store, config));
    TRY(staged.manifest.commit());
    for (const auto& pruned : staged.pruned)
      ::unlinkat(store.folder.descriptor(), pruned.c_str(), 0);
    // The names of the backups and of the manifest, before the caller replaces the files.
    return with_context(sync_folder(store), "Failed to write manifest");
  }();
  if (!recorded) {
    for (std::size_t i = 0; i < originals.size(); ++i) {
      if (!entries[i]) continue;
      if (copies[i] && *copies[i])
        ::unlinkat(store.folder.descriptor(), (*copies[i])->filename().c_str(), 0);
      copies[i] = std::unexpected(recorded.error());
    }
  }
  return copies;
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
  const auto store = TRY(open_store());
  if (!store) return fail("Failed to lock manifest: {}", base::os_error(ENOENT));
  const auto lock = TRY(with_context(lock_manifest(*store), "Failed to lock manifest"));
  return with_context(copy_over_link(*store, backup.filename().string()), "Failed to back up file");
}

}  // namespace velmar_desktop::tools::file_history
