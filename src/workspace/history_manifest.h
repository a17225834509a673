#pragma once

/// What the writers of the file history share. Other code uses file_history.h.

#include <memory>

#include "workspace/file_history.h"

namespace velmar_desktop::tools::file_history {

/// "yymmddHHMMSSmmm-", which precedes the file's own name in the name of a backup.
inline constexpr std::size_t NAME_PREFIX_BYTES = 16;

/// The manifest's form of a time, local and without a zone.
inline constexpr std::string_view TIMESTAMP_FORMAT = "%Y-%m-%dT%H:%M:%S";

/// The time in that prefix.
std::string time_prefix(base::WallTime time);

/// The store as its writers reach it: the folder held open once it was checked, and its path, for
/// messages and for the paths of the copies that they give. Everything that they make, change or
/// remove in the store is reached beneath `folder`: a store swapped in after the check, or a link
/// planted in the store, takes nothing of the user's and gives nothing to them.
struct Store {
  fs::path path;
  base::File folder;
};

/// The store, made where it is missing, held open and checked as `open_history_dir` checks it.
Result<Store> make_store();
/// The store that exists; none where it is not made yet.
Result<std::optional<Store>> open_store();

/// A descriptor of the same open file, which child processes do not inherit.
base::FileResult<base::File> duplicate(const base::File& file);

/// Held from reading the manifest to writing it back. Python children take the same lock, on
/// `manifest.lock`: the manifest itself is replaced by every write.
Result<base::FileLock> lock_manifest(const Store& store);

/// `read_manifest` of the store held open as `store`.
Result<std::vector<ManifestEntry>> read_manifest_in(const base::File& store);

/// The entries to build on. A manifest that was read and is not one, or a link in its place, is
/// set aside, and counts as empty; one that cannot be read at all fails, and stays.
Result<std::vector<ManifestEntry>> read_manifest_for_update(const Store& store);

/// Whether `name` is that of a manifest that was set aside.
bool is_set_aside_manifest(std::string_view name);

/// The manifest written beside its place in the store, which it takes on `commit`. Dropped
/// without a commit, nothing of it is left.
class StagedManifest {
 public:
  static Result<StagedManifest> write(const Store& store,
                                      const std::vector<ManifestEntry>& entries);

  StagedManifest(StagedManifest&& other) noexcept = default;
  StagedManifest& operator=(StagedManifest&&) = delete;

  Result<> commit();

 private:
  StagedManifest(std::unique_ptr<WriteSlot> slot, StagedWrite staged)
      : slot_(std::move(slot)), staged_(std::move(staged)) {}

  /// Where the staged bytes go, which must outlive them.
  std::unique_ptr<WriteSlot> slot_;
  StagedWrite staged_;
};

Result<> write_manifest(const Store& store, const std::vector<ManifestEntry>& entries);

/// What a copy is named while it is written: a copy takes its own name once it is whole.
inline constexpr std::string_view PENDING_PREFIX = ".pending-";

/// Whether `name` is that of a copy or a manifest while it is written.
bool is_being_written(std::string_view name);

/// Removes the copies and manifests that writers which were killed left half written. A writer
/// locks its file until it takes its place, so one that nobody has locked is abandoned. Gives
/// how many it removed.
std::size_t remove_abandoned_copies(const Store& store);

/// A copy into the store, whose file has been created but not filled.
class StoreCopy {
 public:
  /// From a file that is open already, to the name `to` in the open folder `folder`: the store, or
  /// a batch's folder in it. Fails when `to` exists there already, or another copy to it is being
  /// written. Nothing is reached through a link.
  static base::FileResult<StoreCopy> start(base::File from, const base::File& folder,
                                           std::string to);
  /// Copies the bytes and the permission bits, durably. A failure leaves no part of the copy
  /// behind.
  base::FileResult<> run() const;
  /// Gives the whole copy its name; once the manifest names it, so that a kill leaves no copy
  /// that it does not name, only one that whoever writes the store next removes.
  base::FileResult<> name() const;
  /// Removes the copy that was not named.
  void discard() const;

 private:
  StoreCopy(base::File source, base::File copy, base::File folder, std::string pending,
            std::string to, mode_t permissions)
      : source_(std::move(source)),
        copy_(std::move(copy)),
        folder_(std::move(folder)),
        pending_(std::move(pending)),
        to_(std::move(to)),
        permissions_(permissions) {}

  base::File source_;
  base::File copy_;
  base::File folder_;
  std::string pending_;
  std::string to_;
  mode_t permissions_;
};

/// `keep_apart` of the copy `name`, under the manifest's lock.
base::FileResult<> copy_over_link(const Store& store, const std::string& name);

/// Copies the bytes and the permission bits of the file `name` of the open folder `folder` to the
/// name `to` of the store, which must not be taken yet. The file is not reached through a link,
/// and `name` is one name in the folder. A failure leaves no part of the copy behind.
base::FileResult<> copy_into_store(const base::File& folder, const fs::path& name,
                                   const Store& store, const std::string& to);

}  // namespace velmar_desktop::tools::file_history
