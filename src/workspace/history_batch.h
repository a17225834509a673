#pragma once

/// The folder of the store in which a batch of backups is made. A batch's copies take their names
/// in the store only while the manifest's lock is held, right before the manifest that names
/// them, so a writer killed on the way leaves them in its folder alone, and the next writer of
/// the store takes that folder away. Other code uses file_history.h.

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "workspace/file_history.h"
#include "workspace/history_manifest.h"

namespace velmar_desktop::tools::file_history {

/// What a batch's folder is called, before a random part.
inline constexpr std::string_view BATCH_PREFIX = ".batch-";

class Batch {
 public:
  /// Makes the folder in `store`, locked for as long as this lives: no tidy-up takes what the
  /// folder of a live writer holds.
  static base::FileResult<Batch> open(const Store& store);

  Batch(Batch&& other) noexcept = default;
  Batch& operator=(Batch&&) = delete;
  /// Removes the folder with what is left in it: copies that took their names in the store are
  /// there under those names too.
  ~Batch();

  const fs::path& path() const { return path_; }
  /// The folder held open, beneath which its copies are made.
  const base::File& folder() const { return folder_; }

 private:
  Batch(fs::path path, std::string name, base::File store, base::File folder)
      : path_(std::move(path)),
        name_(std::move(name)),
        store_(std::move(store)),
        folder_(std::move(folder)) {}

  fs::path path_;
  std::string name_;
  base::File store_;
  base::File folder_;
};

/// Takes away the folders of batches whose writers were killed, with the manifest's lock held and
/// `entries` the manifest's: a copy that the manifest names keeps its name in the store, which it
/// took before the manifest named it, and one that the manifest does not name goes, also where it
/// took a name in the store already, unless `keep_names` (a manifest set aside lately may name
/// it). Gives how many copies that the manifest does not name it removed.
std::size_t remove_abandoned_batches(const Store& store, const std::vector<ManifestEntry>& entries,
                                     bool keep_names);

}  // namespace velmar_desktop::tools::file_history
