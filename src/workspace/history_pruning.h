#pragma once

/// How the history keeps within its limits: which versions are protected, which the count of
/// versions and the storage bound take, and the manifest that records a new backup with them.
/// Other code uses file_history.h.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "base/clock.h"
#include "base/files.h"
#include "workspace/file_history.h"
#include "workspace/history_manifest.h"

namespace velmar_desktop::tools::file_history {

/// When a file was last changed in any way: a copy keeps its original's time of change, so this is
/// when it was made, or given another name.
base::WallTime changed_at(const struct stat& status);

/// Whether `name`, in the store, may be that of a copy that a manifest names: a copy that is being
/// written and the files of the manifest are named otherwise.
bool is_copy_name(std::string_view name);

/// What a file takes on the disk: a hole takes nothing.
std::uint64_t disk_bytes(const struct stat& status);

/// What a copy of the store takes on the disk; nothing where it is gone.
std::uint64_t disk_bytes_at(const base::File& store, const std::string& name);

/// The storage bound in bytes.
std::uint64_t storage_limit(const FileHistoryConfig& config);

/// Since when a version may be protected.
base::WallTime protected_since(const FileHistoryConfig& config);

/// A new entry, with what its copy takes on the disk.
struct Pending {
  ManifestEntry entry;
  std::uint64_t disk_bytes = 0;
};

/// The manifest with new entries, ready to replace the old one while its lock is held.
struct StagedRecord {
  base::FileLock lock;
  StagedManifest manifest;
  /// Copies to remove once the manifest no longer names them.
  std::vector<std::string> pruned;
};

/// What the manifests set aside may still name. The copies that a manifest listed when it was set
/// aside are named by no manifest since. For the protected days after that, every copy of those
/// days that the manifest does not name is kept, and counts against the storage bound as a
/// protected version does; a manifest set aside before them names nothing that is protected.
struct SetAside {
  /// Whether a manifest was set aside within the protected days.
  bool recent = false;
  /// The copies kept for it, and what they take on the disk.
  std::unordered_set<std::string> kept;
  std::uint64_t kept_disk_bytes = 0;
  /// The names of the manifests set aside before the protected days.
  std::vector<std::string> lapsed;
};
SetAside find_set_aside(const Store& store, const std::vector<ManifestEntry>& entries,
                        const FileHistoryConfig& config);

/// The manifest's entries, read under its lock to be written anew.
struct Update {
  base::FileLock lock;
  std::vector<ManifestEntry> entries;
  /// What the copies kept for manifests set aside take on the disk.
  std::uint64_t set_aside_bytes = 0;
};

/// Takes the manifest's lock and reads its entries. What batches of killed writers left in the
/// store goes first.
Result<Update> begin_update(const Store& store, const FileHistoryConfig& config);

/// Adds `added` to the update's entries and prunes what the limits leave no room for.
Result<StagedRecord> stage_record(Update update, std::vector<Pending> added, const Store& store,
                                  const FileHistoryConfig& config);
/// The same in an update of its own.
Result<StagedRecord> stage_record(std::vector<Pending> added, const Store& store,
                                  const FileHistoryConfig& config);

/// A file as one conversation found it: the entries of no conversation count as one.
using Change = std::pair<std::string_view, std::string_view>;

/// Whether a new backup would be protected, asked only where the limits would leave no room for
/// it at all. Reads the manifest once, at the first question.
class FirstChanges {
 public:
  explicit FirstChanges(const FileHistoryConfig& config) : config_(config) {}

  bool would_protect(const fs::path& original, const std::optional<std::string>& conversation);

 private:
  const FileHistoryConfig& config_;
  std::vector<ManifestEntry> entries_;
  std::optional<std::set<Change>> changes_;
};

}  // namespace velmar_desktop::tools::file_history
