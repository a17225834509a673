/*
 * Chooses which backups give way when the history outgrows its limits, and stages the manifest
 * that records new backups without them. A writer goes through `begin_update`, which locks and
 * reads the manifest, then `stage_record`, which appends the new entries, prunes and writes the
 * staged manifest; the lock travels in `Update` and `StagedRecord`, so no other writer comes
 * between. Pruning first spares protected versions, then applies the count of versions, then the
 * storage bound. No copy is deleted by the pruning itself: the names are handed back for removal
 * after the commit. The remaining functions measure copies on disk and answer questions about
 * protection.
 */
#include "workspace/history_pruning.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "base/date.h"
#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "workspace/history_batch.h"
#include "workspace/history_manifest.h"

namespace velmar_desktop::tools::file_history {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::file_history");
constexpr std::uint64_t BYTES_PER_MB = 1 << 20;
/// Far enough back for any setting; a larger one would leave the clock's range.
constexpr std::uint64_t MOST_PROTECTED_DAYS = 100 * 366;

/// Entries from this time on may be protected. Timestamps are compared as text, as the listing
/// sorts them.
std::string protection_start(const FileHistoryConfig& config) {
  // Every field of the format has a fixed width, largest unit first, so comparing the texts
  // compares the times.
  return base::format_local(protected_since(config), TIMESTAMP_FORMAT);
}

Change change_of(const ManifestEntry& entry) {
  // Keeps entries without a conversation apart from one whose id is empty. The pair only borrows
  // from `entry`, which must outlive it unmoved.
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
    // Relies on the oldest entry coming first: only the first insert of a pair succeeds. With two
    // versions of one file by one conversation in the protected days, the first is kept and the
    // second is open to pruning.
    if (entries[i].timestamp >= start) kept[i] = seen.insert(change_of(entries[i])).second;
  }
  return kept;
}

/// Says once, until the history fits again, that it holds more than its bound.
void note_bound(std::uint64_t total, std::uint64_t limit, const FileHistoryConfig& config) {
  static std::atomic<bool> said = false;
  if (total <= limit) {
    said = false;
  } else if (!said.exchange(true)) {
    // The exchange lets just one of several threads that get here together write the warning.
    LOG.warn(
        "[file_history] The history takes {} MiB, more than its {} MiB: the versions that files "
        "had before a conversation changed them are kept for {} days",
        total / BYTES_PER_MB, config.max_storage_mb, config.protected_days);
  }
}

/// Takes out of `entries`, whose last `added` are new, the oldest versions that the limits leave
/// no room for. The protected ones stay; the count of versions is kept among the others, and so
/// is the bound of the storage, which counts what the copies take on the disk.
void prune(std::vector<ManifestEntry>& entries, const std::vector<std::uint64_t>& disk,
           std::size_t added, std::uint64_t set_aside_bytes, const FileHistoryConfig& config,
           std::vector<std::string>& pruned) {
  const auto kept = protected_entries(entries, config);
  std::vector<bool> dropped(entries.size(), false);

  std::unordered_map<std::string_view, std::uint64_t> excess;
  // Only files that gain a version now are counted, so another file over a lowered limit stays as
  // it is until its next backup. The keys are views into `entries`, which must not be moved from
  // before the last lookup.
  for (auto i = entries.size() - added; i < entries.size(); ++i)
    excess.emplace(entries[i].original_path, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto found = excess.find(entries[i].original_path);
    if (found != excess.end() && !kept[i]) ++found->second;
  }
  // Turns each count into the number to drop: 5 unprotected versions with a maximum of 3 leave 2,
  // and 2 versions leave 0 instead of wrapping round.
  for (auto& [original, count] : excess) count = base::saturating_sub(count, config.max_versions);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto found = excess.find(entries[i].original_path);
    if (found == excess.end() || found->second == 0 || kept[i]) continue;
    --found->second;
    dropped[i] = true;
  }

  const auto limit = storage_limit(config);
  // Copies kept for manifests set aside use up room but cannot be dropped here, so they count from
  // the start.
  std::uint64_t total = set_aside_bytes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!dropped[i]) total = base::saturating_add(total, disk[i]);
  }
  // Goes from the oldest across all files. With a limit of 100, 20 set aside and copies of 50
  // (protected), 30 and 40, the total of 140 falls to 110 and then 70; even a new entry can go.
  for (std::size_t i = 0; i < entries.size() && total > limit; ++i) {
    if (dropped[i] || kept[i]) continue;
    dropped[i] = true;
    total -= disk[i];
  }
  // Still over the limit here means that everything unprotected has been dropped already.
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

}  // namespace

base::WallTime changed_at(const struct stat& status) {
  return base::WallTime(std::chrono::seconds(status.st_ctim.tv_sec) +
                        std::chrono::nanoseconds(status.st_ctim.tv_nsec));
}

bool is_copy_name(std::string_view name) {
  // The leading dot also rules out copies still being written, which start with `PENDING_PREFIX`.
  return !name.starts_with('.') && !base::is_one_of(name, {"manifest.json", "manifest.lock"}) &&
         !is_set_aside_manifest(name);
}

std::uint64_t disk_bytes(const struct stat& status) {
  // `st_blocks` counts units of 512 bytes whatever the file system's own block size: 8 blocks are
  // 4096 bytes.
  constexpr std::uint64_t BLOCK_BYTES = 512;
  return static_cast<std::uint64_t>(std::max<blkcnt_t>(status.st_blocks, 0)) * BLOCK_BYTES;
}

std::uint64_t disk_bytes_at(const base::File& store, const std::string& name) {
  struct stat status{};
  // A link in the copy's place is measured itself, not its target. A copy that cannot be examined
  // counts as 0, so dropping its entry frees no room in the sum.
  if (::fstatat(store.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return disk_bytes(status);
}

std::uint64_t storage_limit(const FileHistoryConfig& config) {
  // A huge setting stops at the largest number instead of wrapping round to a small bound.
  return base::saturating_mul(config.max_storage_mb, BYTES_PER_MB);
}

base::WallTime protected_since(const FileHistoryConfig& config) {
  // With 0 protected days this is the present moment, so manifests set aside before it count as
  // lapsed.
  return base::wall_now() - std::chrono::days(std::min(config.protected_days, MOST_PROTECTED_DAYS));
}

SetAside find_set_aside(const Store& store, const std::vector<ManifestEntry>& entries,
                        const FileHistoryConfig& config) {
  const auto since = protected_since(config);
  const auto at = store.folder.descriptor();
  SetAside aside;
  std::vector<std::string> unnamed;
  for (auto& name : base::list_open(store.folder).value_or(std::vector<std::string>())) {
    struct stat status{};
    if (is_set_aside_manifest(name)) {
      if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (changed_at(status) > since) {
        aside.recent = true;
      } else {
        aside.lapsed.push_back(std::move(name));
      }
    } else if (is_copy_name(name)) {
      // Held back until the listing ends: whether copies are kept depends on a recent manifest,
      // which may be listed after them.
      unnamed.push_back(std::move(name));
    }
  }
  if (!aside.recent) return aside;
  std::unordered_set<std::string_view> named;
  for (const auto& entry : entries) named.insert(entry.backup_filename);
  for (auto& name : unnamed) {
    struct stat status{};
    // Skips what the manifest names, so that its bytes are not counted twice, and anything but
    // regular files, such as folders and links.
    if (named.contains(name) || ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || changed_at(status) <= since)
      continue;
    aside.kept_disk_bytes = base::saturating_add(aside.kept_disk_bytes, disk_bytes(status));
    aside.kept.insert(std::move(name));
  }
  return aside;
}

Result<Update> begin_update(const Store& store, const FileHistoryConfig& config) {
  // The lock comes before the read; otherwise another writer's entries could be lost when this
  // list is written back.
  auto lock = TRY(with_context(lock_manifest(store), "Failed to write manifest"));
  auto entries = TRY(read_manifest_for_update(store));
  const auto aside = find_set_aside(store, entries, config);
  remove_abandoned_batches(store, entries, aside.recent);
  return Update{std::move(lock), std::move(entries), aside.kept_disk_bytes};
}

Result<StagedRecord> stage_record(std::vector<Pending> added, const Store& store,
                                  const FileHistoryConfig& config) {
  return stage_record(TRY(begin_update(store, config)), std::move(added), store, config);
}

Result<StagedRecord> stage_record(Update update, std::vector<Pending> added, const Store& store,
                                  const FileHistoryConfig& config) {
  auto& entries = update.entries;
  // Runs parallel to `entries`, one size for each in the same order, as `prune` looks both up by
  // one index.
  std::vector<std::uint64_t> disk;
  for (const auto& entry : entries)
    disk.push_back(disk_bytes_at(store.folder, entry.backup_filename));
  for (auto& pending : added) {
    entries.push_back(std::move(pending.entry));
    disk.push_back(pending.disk_bytes);
  }
  std::vector<std::string> pruned;
  // The elements of `added` have been moved from, but its size still tells how many entries at the
  // end are new.
  prune(entries, disk, added.size(), update.set_aside_bytes, config, pruned);
  auto manifest = TRY(StagedManifest::write(store, entries));
  return StagedRecord{std::move(update.lock), std::move(manifest), std::move(pruned)};
}

bool FirstChanges::would_protect(const fs::path& original,
                                 const std::optional<std::string>& conversation) {
  if (config_.protected_days == 0) return false;
  if (!changes_) {
    changes_.emplace();
    // Read without the lock, and an unreadable manifest counts as empty, which makes the answer
    // yes. `changes_` holds views into `entries_`, so that list must not change afterwards.
    entries_ = read_manifest().value_or(std::vector<ManifestEntry>());
    const auto start = protection_start(config_);
    for (const auto& entry : entries_) {
      if (entry.timestamp >= start) changes_->insert(change_of(entry));
    }
  }
  const auto path = base::path_text(original);
  const ManifestEntry probe{.original_path = path, .conversation_id = conversation};
  // The answer is not recorded: asking again about the same file and conversation gives the same
  // result.
  return !changes_->contains(change_of(probe));
}

Result<std::uint64_t> history_disk_bytes(const FileHistoryConfig& config) {
  const auto store = TRY(open_store());
  if (!store) return 0;
  const auto entries = read_manifest_in(store->folder).value_or(std::vector<ManifestEntry>());
  // These copies are ones that `entries` does not name, so adding the named ones below counts
  // neither group twice.
  auto total = find_set_aside(*store, entries, config).kept_disk_bytes;
  for (const auto& entry : entries) {
    total = base::saturating_add(total, disk_bytes_at(store->folder, entry.backup_filename));
  }
  return total;
}

}  // namespace velmar_desktop::tools::file_history
