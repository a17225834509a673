#pragma once

/// The workspace held open as a folder, so that a path that was checked is also the path that is
/// used. Every step below the root goes through the handle: a name is never looked up again from
/// "/", and a link that leads out of the workspace, even one swapped in after the check, makes the
/// call fail instead of reaching the outside.
///
/// The checks of paths.h decide what a path means and word their refusals; this takes the
/// canonical result of such a check and opens it beneath the root. Links that stay inside are
/// followed, absolute ones and the kernel's magic links are not. Velmar's own folders count as
/// outside, also where a link that appeared after the check leads into one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>

#include "base/files.h"
#include "base/result.h"
#include "base/write_notes.h"
#include "workspace/own_folders.h"

namespace velmar_desktop::tools {

class WorkspaceRoot;
class StagedWrite;

/// A place to write: the open folder that holds it and the name in that folder. The folder is held
/// by handle, so the name cannot move elsewhere once this exists.
struct WriteSlot {
  base::File folder;
  std::string name;
  /// The canonical path of the place, as it was checked; for messages, the history and the index.
  fs::path path;

  /// Opens what stands at the name now, without following a link there. One that O_CREAT makes is
  /// for the user alone: only Velmar's own files are made this way.
  base::FileResult<base::File> open_existing(int flags = O_RDONLY) const;
  /// The bytes of the regular file at the name now; a link there is refused.
  base::FileResult<std::string> read(std::size_t limit = SIZE_MAX) const;
  /// What stands at the name now, a link itself described. None when nothing does.
  std::optional<base::FileInfo> existing() const;
  /// Refuses, as the system refuses the owner's own write, to replace a file whose mode grants its
  /// owner no write: whoever made it read-only meant it to stay. "<failure>: Permission denied".
  Result<> check_owner_may_write(std::string_view failure) const;
  /// Writes beside the name and renames, so that the file is never half written and a kill leaves
  /// no named file behind where the filesystem allows it. As `base::write_file_atomic`: the
  /// permissions of a file that is replaced are kept, and a link at the name is replaced.
  base::FileResult<> write(std::string_view bytes, const base::WriteOptions& options = {}) const;
  /// Writes a file that must not exist yet; whole or not at all, as `write`.
  base::FileResult<> create(std::string_view bytes, const base::WriteOptions& options = {}) const;
  /// The first half of `write`: the bytes are written, and take the name only on `commit`, so
  /// that a caller can do other work while they reach the disk.
  base::FileResult<StagedWrite> stage(std::string_view bytes,
                                      const base::WriteOptions& options = {}) const;
  /// Removes the entry at the name; a link is removed itself.
  base::FileResult<> remove() const;
  /// Removes the folder at the name with all that it holds, never following a link. Nothing there
  /// is no failure.
  base::FileResult<> remove_tree() const;
};

/// Bytes written beside a slot's name. Dropped without a commit, they leave nothing behind. The
/// slot must outlive it.
class StagedWrite {
 public:
  StagedWrite(StagedWrite&& other) noexcept;
  StagedWrite& operator=(StagedWrite&&) = delete;
  ~StagedWrite();

  /// Puts the bytes in the slot's place. Once only.
  base::FileResult<> commit();
  /// The same where nothing may stand at the name yet: fails as "already exists" where it does.
  base::FileResult<> commit_new();
  /// The file being written, for a caller that adds to it before the commit, or reads back after
  /// it what took the name.
  const base::File& file() const { return file_; }

 private:
  friend struct WriteSlot;
  StagedWrite(const WriteSlot& slot, base::File file, std::string named,
              std::optional<base::WriteNote> note)
      : slot_(&slot), file_(std::move(file)), named_(std::move(named)), note_(std::move(note)) {}

  const WriteSlot* slot_;
  base::File file_;
  /// The name beside, where the file has one while it is written.
  std::string named_;
  /// Says where the name beside is, for as long as it may be there.
  std::optional<base::WriteNote> note_;
  bool done_ = false;
};

class WorkspaceRoot {
 public:
  /// Opens the workspace's folder. Fails with "Invalid workspace: ..." when it cannot.
  static Result<WorkspaceRoot> open(const fs::path& workspace);

  /// The canonical path of the root.
  const fs::path& path() const { return path_; }
  const base::File& handle() const { return handle_; }

  /// Which links a name below the root may go through.
  enum class Links {
    /// Those that stay inside.
    Inside,
    /// None: for a file that Velmar put there itself, which is never a link, so that a link in its
    /// place or in that of a folder on the way fails with ELOOP.
    None,
  };

  /// Opens `path`, which is canonical and inside the root (absolute), or relative to it. `flags`
  /// are those of open(2); O_CREAT is refused, a writer takes a slot.
  base::FileResult<base::File> open(const fs::path& path, int flags,
                                    Links links = Links::Inside) const;
  /// Opens a regular file for reading and gives its bytes, or its first `limit`.
  base::FileResult<std::string> read(const fs::path& path, std::size_t limit = SIZE_MAX) const;
  /// As `read`, and fails on invalid UTF-8.
  base::FileResult<std::string> read_text(const fs::path& path, std::size_t limit = SIZE_MAX) const;
  /// Whether `path` is a folder, looked at beneath the root.
  bool is_dir(const fs::path& path) const;
  /// The names in the folder `path`, in the order in which the system lists them.
  base::FileResult<std::vector<std::string>> list(const fs::path& path) const;
  /// Opens the folder `path`, and with `create` makes it and its missing parents, each on the
  /// handle of the folder above.
  Result<base::File> folder(const fs::path& path, bool create) const;

  /// The folder that holds `path` (canonical, inside the root), opened beneath the root, and its
  /// last name. With `create_folders`, missing folders are made one by one on their parent's
  /// handle.
  Result<WriteSlot> slot(const fs::path& path, bool create_folders) const;

  /// `path` relative to the root, or none when it is not below it as written: below its canonical
  /// path, or below the path that it was opened by.
  std::optional<fs::path> relative(const fs::path& path) const;

 private:
  WorkspaceRoot(base::File handle, fs::path path, fs::path given, workspace::OwnFolders own)
      : handle_(std::move(handle)),
        path_(std::move(path)),
        given_(std::move(given)),
        own_(std::move(own)) {}

  base::File handle_;
  fs::path path_;
  fs::path given_;
  /// Those of Velmar's own folders that lie below the root.
  workspace::OwnFolders own_;
};

using base::remove_abandoned_writes;

/// Opens `path` beneath the open folder `folder`, as openat2(2) with RESOLVE_BENEATH and
/// RESOLVE_NO_MAGICLINKS would: "..", absolute links and links that climb out fail with
/// `OUTSIDE_WORKSPACE`.
/// Where the kernel lacks openat2, a link anywhere on the way fails with ELOOP, as every link does
/// with `Links::None`.
base::FileResult<base::File> open_beneath(
    const base::File& folder, const fs::path& path, int flags, mode_t mode = 0,
    WorkspaceRoot::Links links = WorkspaceRoot::Links::Inside);

using base::list_open;

/// Checks `given` as `validate_write_path` does, follows its links as `resolve_write_target`
/// does, and gives the slot of the target beneath the workspace. Refusals are those of the checks.
Result<WriteSlot> checked_write_slot(std::string_view given, const WorkspaceRoot& root,
                                     bool create_folders);

}  // namespace velmar_desktop::tools
