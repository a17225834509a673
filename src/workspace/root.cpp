/*
 * Opens, reads, replaces and removes files below a folder that is held by handle. A read passes
 * its path to relative, which strips the root by text alone, and then to open_beneath, where the
 * kernel, or a walk name by name in its place, keeps it inside. A write first takes a WriteSlot,
 * stages its bytes in a file without the final name, and lets the StagedWrite put that file in
 * place with commit or commit_new. System errors travel through errno, so it is read or saved
 * before another call can change it.
 */
#include "workspace/root.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/scope.h"
#include "base/text.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools {
namespace {

constexpr const char* NUL_IN_NAME = "file name contained an unexpected NUL byte";

// The default argument is evaluated where this is called, so a bare call must directly follow the
// system call that failed.
std::unexpected<base::FileError> system_failure(int code = errno) {
  return std::unexpected(base::FileError::from_errno(code));
}

/// A way out of the root, whether from the path or from a link swapped in after the check.
std::unexpected<base::FileError> outside_failure() {
  return std::unexpected(base::FileError{base::FileError::Kind::Other, OUTSIDE_WORKSPACE});
}

/// O_TMPFILE holds the bits of O_DIRECTORY.
bool creates(int flags) {
  // The whole mask is compared because a mere overlap would also match O_DIRECTORY, and every
  // plain opening of a folder would count as one that makes a file.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

base::FileResult<> checked(int status) {
  if (status != 0) return system_failure();
  return {};
}

/// The path's names, with "." left out. An empty path is the folder itself.
std::vector<std::string> names_of(const fs::path& path) {
  // ".." is kept, so that callers can refuse it: "a/./b" gives a and b, while "a/../b" gives a, ..
  // and b.
  std::vector<std::string> names;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") names.push_back(part.native());
  }
  return names;
}

/// Without openat2, a name is taken only where it is no link: the paths given here were made
/// canonical by a check, so a link on the way is one that appeared after it.
base::FileResult<base::File> open_without_links(const base::File& folder, const fs::path& path,
                                                int flags, mode_t mode) {
  // For "a/b/c.txt", a and b are opened in turn as bare folder handles, each on the one before,
  // and only c.txt gets the caller's flags and mode.
  const auto names = names_of(path);
  if (names.empty()) return base::File::open_at(folder, ".", flags, mode);
  std::optional<base::File> reached;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (names[i] == "..") return outside_failure();
    reached = TRY(base::File::open_at(reached ? *reached : folder, names[i],
                                      O_PATH | O_DIRECTORY | O_NOFOLLOW));
  }
  if (names.back() == "..") return outside_failure();
  return base::File::open_at(reached ? *reached : folder, names.back(), flags | O_NOFOLLOW, mode);
}

base::FileResult<> fill(const base::File& file, std::string_view bytes,
                        const base::WriteOptions& options) {
  // The mode is set on the descriptor, where the umask has no say, and before the bytes are
  // written. The sync comes last and before any commit, so a durable write has its contents on
  // disk before they take the name.
  if (options.permissions) TRY(checked(::fchmod(file.descriptor(), *options.permissions)));
  TRY(file.write(bytes));
  return options.durable ? checked(::fsync(file.descriptor())) : base::FileResult<>();
}

/// A pipe or a device is refused, as it may never end.
base::FileResult<std::string> read_regular(const base::File& file, std::size_t limit) {
  // The open file is examined, not its path, so what is checked is also what is read. Callers open
  // with O_NONBLOCK, since opening a pipe without a writer would otherwise hang before this check
  // is reached.
  const auto info = TRY(base::file_info(file));
  if (info.is_dir()) return system_failure(EISDIR);
  if (!info.is_file()) {
    return std::unexpected(base::FileError{base::FileError::Kind::Other, "Not a regular file"});
  }
  return file.read(limit);
}

// Works depth first, because a folder can only be removed once it is empty. Each level holds its
// folder's handle while it goes through the names below, so a folder moved meanwhile does not lead
// the removal elsewhere.
base::FileResult<> remove_tree_at(const base::File& parent, const std::string& name) {
  const auto info = base::link_info_at(parent, name);
  if (!info) {
    if (info.error().kind == base::FileError::Kind::NotFound) return {};
    return std::unexpected(info.error());
  }
  if (info->is_dir()) {
    // O_NOFOLLOW makes this fail if the folder was exchanged for a link since it was looked at.
    const auto folder = TRY(base::File::open_at(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    for (const auto& entry : TRY(list_open(folder))) {
      TRY(remove_tree_at(folder, entry));
    }
  }
  // An entry that someone else removed in the meantime counts as done.
  if (::unlinkat(parent.descriptor(), name.c_str(), info->is_dir() ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT) {
    return system_failure();
  }
  return {};
}

/// Whether an unnamed file can be given a name: an unprivileged process does it through /proc.
bool can_name_unnamed() {
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  return proc;
}

}  // namespace

base::FileResult<StagedWrite> WriteSlot::stage(std::string_view bytes,
                                               const base::WriteOptions& options) const {
  auto effective = options;
  // Permissions given by the caller win; otherwise those of a regular file at the name are carried
  // over. A link there is described itself, so its target's mode is not taken.
  if (const auto old = existing(); !effective.permissions && old && old->is_file()) {
    effective.permissions = old->permissions;
  }
  // With a mode to be set later, the file starts at 0600, so nobody else can open it before fill
  // has run. Without one, 0666 lets the umask decide, as for any new file.
  const mode_t mode = effective.permissions ? 0600 : 0666;
  if (can_name_unnamed()) {
    const int descriptor = ::openat(folder.descriptor(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (descriptor >= 0) {
      // Before it has a name: the lock tells that it is being written.
      ::flock(descriptor, LOCK_EX | LOCK_NB);
      StagedWrite staged(*this, base::File(descriptor), "", std::nullopt);
      TRY(fill(staged.file_, bytes, effective));
      return staged;
    }
    // These codes mean that the filesystem or kernel has no unnamed files, and the named way below
    // is tried. Others, such as a full disk, would fail there too and are returned.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_failure();
  }
  auto name = base::temp_name();
  // The note is made before the file, so a kill between the two leaves a note without a file and
  // not a file that no note tells of.
  auto note = base::WriteNote::make(path.parent_path(), name);
  auto file = TRY(base::File::open_at(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  ::flock(file.descriptor(), LOCK_EX | LOCK_NB);
  StagedWrite staged(*this, std::move(file), std::move(name), std::move(note));
  TRY(fill(staged.file_, bytes, effective));
  return staged;
}

// The source is marked done and loses its name, so its destructor does not remove the file that
// now belongs to the new object.
StagedWrite::StagedWrite(StagedWrite&& other) noexcept
    : slot_(other.slot_),
      file_(std::move(other.file_)),
      named_(std::exchange(other.named_, {})),
      note_(std::exchange(other.note_, std::nullopt)),
      done_(std::exchange(other.done_, true)) {}

StagedWrite::~StagedWrite() {
  if (!done_ && !named_.empty()) ::unlinkat(slot_->folder.descriptor(), named_.c_str(), 0);
}

base::FileResult<> StagedWrite::commit_new() {
  if (done_) return system_failure(EINVAL);
  done_ = true;
  const auto folder = slot_->folder.descriptor();
  // linkat does not replace an existing name, so it gives the "must not exist" rule by itself. A
  // named file gets the same from RENAME_NOREPLACE.
  if (named_.empty()) {
    const auto self = fmt::format("/proc/self/fd/{}", file_.descriptor());
    return checked(
        ::linkat(AT_FDCWD, self.c_str(), folder, slot_->name.c_str(), AT_SYMLINK_FOLLOW));
  }
  const bool moved =
      ::renameat2(folder, named_.c_str(), folder, slot_->name.c_str(), RENAME_NOREPLACE) == 0;
  // Saved at once, as the unlink and the removal of the note may both change errno.
  const int code = errno;
  if (!moved) ::unlinkat(folder, named_.c_str(), 0);
  note_.reset();
  if (!moved) return system_failure(code);
  return {};
}

base::FileResult<> StagedWrite::commit() {
  if (done_) return system_failure(EINVAL);
  const auto folder = slot_->folder.descriptor();
  // An unnamed file cannot be renamed, and linkat cannot replace. So it first gets a temporary
  // name, with a note for that short time, and is then renamed over the target in one step.
  if (named_.empty()) {
    named_ = base::temp_name();
    if (auto note = base::WriteNote::make(slot_->path.parent_path(), named_))
      note_.emplace(std::move(*note));
    const auto self = fmt::format("/proc/self/fd/{}", file_.descriptor());
    if (::linkat(AT_FDCWD, self.c_str(), folder, named_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int code = errno;
      named_.clear();
      note_.reset();
      done_ = true;
      return system_failure(code);
    }
  }
  const bool moved = ::renameat(folder, named_.c_str(), folder, slot_->name.c_str()) == 0;
  const int code = errno;
  if (!moved) ::unlinkat(folder, named_.c_str(), 0);
  // Dropped only after the rename or the unlink, when the temporary name is gone.
  note_.reset();
  done_ = true;
  if (!moved) return system_failure(code);
  return {};
}

base::FileResult<base::File> open_beneath(const base::File& folder, const fs::path& path, int flags,
                                          mode_t mode, WorkspaceRoot::Links links) {
  if (path.native().contains('\0')) {
    return std::unexpected(base::FileError{base::FileError::Kind::Other, NUL_IN_NAME});
  }
  const auto* name = path.empty() ? "." : path.c_str();
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL on a mode given without a flag that makes a file, where open would
  // ignore it.
  how.mode = creates(flags) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (links == WorkspaceRoot::Links::None) how.resolve |= RESOLVE_NO_SYMLINKS;
  while (true) {
    const auto descriptor = ::syscall(SYS_openat2, folder.descriptor(), name, &how, sizeof how);
    if (descriptor >= 0) return base::File(static_cast<int>(descriptor));
    // EAGAIN comes when a rename or mount elsewhere kept the kernel from being sure that ".."
    // stayed beneath the folder; trying again is the expected answer.
    if (errno == EINTR || errno == EAGAIN) continue;
    // A sandbox around this process may refuse the call it does not know.
    if (errno == ENOSYS || errno == EPERM) return open_without_links(folder, path, flags, mode);
    if (errno == EXDEV) return outside_failure();
    return system_failure();
  }
}

// O_CREAT without O_EXCL is tried in two steps: the inner call adds O_EXCL and takes the first
// branch, which sets 0600 on what it made. Only if the name is already taken is it opened without
// O_CREAT, so its mode stays as it was.
base::FileResult<base::File> WriteSlot::open_existing(int flags) const {
  if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
    auto file = TRY(base::File::open_at(folder, name, flags | O_NOFOLLOW | O_NONBLOCK, 0600));
    if ((flags & O_CREAT) != 0) TRY(checked(::fchmod(file.descriptor(), 0600)));
    return file;
  }
  // Made anew, it is set whatever the umask took from it; one that stands there is left as it is.
  auto made = open_existing(flags | O_EXCL);
  if (made || made.error().kind != base::FileError::Kind::AlreadyExists) return made;
  return base::File::open_at(folder, name, (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK);
}

base::FileResult<std::string> WriteSlot::read(std::size_t limit) const {
  return read_regular(TRY(open_existing(O_RDONLY)), limit);
}

std::optional<base::FileInfo> WriteSlot::existing() const {
  auto info = base::link_info_at(folder, name);
  if (!info) return std::nullopt;
  return *info;
}

// A rename asks for write permission on the folder, not on the file it replaces, so the kernel
// would let a commit through. Mode 0444 has no owner write bit and is refused; 0644 passes, as do
// a missing file and a link.
Result<> WriteSlot::check_owner_may_write(std::string_view failure) const {
  const auto info = existing();
  if (info && info->is_file() && (info->permissions & S_IWUSR) == 0) {
    return fail("{}: {}", failure, base::os_error(EACCES));
  }
  return {};
}

base::FileResult<> WriteSlot::write(std::string_view bytes,
                                    const base::WriteOptions& options) const {
  return TRY(stage(bytes, options)).commit();
}

base::FileResult<> WriteSlot::create(std::string_view bytes,
                                     const base::WriteOptions& options) const {
  return TRY(stage(bytes, options)).commit_new();
}

base::FileResult<> WriteSlot::remove() const {
  // Without AT_REMOVEDIR a folder at the name is an error; folders go through remove_tree.
  return checked(::unlinkat(folder.descriptor(), name.c_str(), 0));
}

base::FileResult<> WriteSlot::remove_tree() const {
  return remove_tree_at(folder, name);
}

Result<WorkspaceRoot> WorkspaceRoot::open(const fs::path& workspace) {
  auto path = TRY(with_context(base::canonical_path(workspace), "Invalid workspace"));
  auto handle =
      TRY(with_context(base::File::open(path, O_PATH | O_DIRECTORY), "Invalid workspace"));
  // The path as the user gave it is kept beside the canonical one, for relative to match. A
  // trailing slash leaves an empty last name, so "/home/u/proj/" is cut to "/home/u/proj".
  auto given = workspace.is_absolute() ? workspace.lexically_normal() : path;
  if (!given.has_filename()) given = given.parent_path();
  auto own = workspace::OwnFolders::current().within(path);
  return WorkspaceRoot(std::move(handle), std::move(path), std::move(given), std::move(own));
}

// Compares text only and opens nothing. If the workspace was opened as /home/u/proj, a link to
// /data/proj, then /home/u/proj/a.c and /data/proj/a.c both give a.c. A relative path is returned
// unchanged, even with ".." in it, and is judged when it is opened.
std::optional<fs::path> WorkspaceRoot::relative(const fs::path& path) const {
  if (!path.is_absolute()) return path;
  if (base::is_within(path, path_)) return path.lexically_relative(path_);
  // The links above the workspace are the user's own; those below it are followed beneath the
  // handle.
  if (base::is_within(path, given_)) return path.lexically_relative(given_);
  return std::nullopt;
}

base::FileResult<base::File> WorkspaceRoot::open(const fs::path& path, int flags,
                                                 Links links) const {
  if (creates(flags)) return system_failure(EINVAL);
  const auto inside = relative(path);
  if (!inside) return outside_failure();
  auto file = TRY(open_beneath(handle_, *inside, flags, 0, links));
  // Where the open landed, whatever links it followed on the way.
  if (!own_.empty()) {
    std::error_code unknown;
    const auto reached =
        fs::read_symlink(fmt::format("/proc/self/fd/{}", file.descriptor()), unknown);
    // If the place cannot be learned, the open is refused as well.
    if (unknown || own_.holds(reached)) return outside_failure();
  }
  return file;
}

base::FileResult<std::string> WorkspaceRoot::read(const fs::path& path, std::size_t limit) const {
  return read_regular(TRY(open(path, O_RDONLY | O_NONBLOCK)), limit);
}

base::FileResult<std::string> WorkspaceRoot::read_text(const fs::path& path,
                                                       std::size_t limit) const {
  auto bytes = TRY(read(path, limit));
  if (base::is_valid_utf8(bytes)) return bytes;
  return std::unexpected(
      base::FileError{base::FileError::Kind::InvalidUtf8, "stream did not contain valid UTF-8"});
}

bool WorkspaceRoot::is_dir(const fs::path& path) const {
  // O_PATH needs no read permission on the folder itself.
  const auto file = open(path, O_PATH);
  if (!file) return false;
  const auto info = base::file_info(*file);
  return info && info->is_dir();
}

Result<base::File> WorkspaceRoot::folder(const fs::path& path, bool create) const {
  const auto inside = relative(path);
  if (!inside) return std::unexpected(OUTSIDE_WORKSPACE);
  auto reached = TRY(base::File::open_at(handle_, ".", O_PATH | O_DIRECTORY));
  if (!create) return TRY(open(*inside, O_PATH | O_DIRECTORY));
  // With "a/b", first "a" and then "a/b" is opened from the root, so each step passes the checks
  // of open. If b is missing, it is made on the handle of a and opened again. EEXIST is accepted
  // because another process may have made it first; the second open then decides whether it is a
  // folder.
  fs::path walked;
  for (const auto& name : names_of(*inside)) {
    walked /= name;
    auto next = open(walked, O_PATH | O_DIRECTORY);
    if (!next && next.error().kind == base::FileError::Kind::NotFound) {
      // Made on the handle of the folder above, which was itself reached beneath the root.
      if (::mkdirat(reached.descriptor(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(base::os_error(errno));
      }
      next = open(walked, O_PATH | O_DIRECTORY);
    }
    reached = TRY(std::move(next));
  }
  return reached;
}

Result<WriteSlot> WorkspaceRoot::slot(const fs::path& path, bool create_folders) const {
  // The system would take a NUL for the end of the name, and so name another file.
  if (path.native().contains('\0')) return std::unexpected(NUL_IN_NAME);
  const auto inside = relative(path);
  if (!inside) return std::unexpected(OUTSIDE_WORKSPACE);
  // The kernel would read a name only up to a NUL, and write another file than the one checked.
  if (path.native().contains('\0')) {
    return fail("file name contained an unexpected NUL byte");
  }
  const auto names = names_of(*inside);
  // An empty list means the root itself, which has no name to write at, and ".." names a folder.
  if (names.empty() || names.back() == "..") return std::unexpected(base::os_error(EISDIR));
  auto parent = TRY(folder(inside->parent_path(), create_folders));
  return WriteSlot{std::move(parent), names.back(), path.is_absolute() ? path : path_ / path};
}

base::FileResult<std::vector<std::string>> WorkspaceRoot::list(const fs::path& path) const {
  return list_open(TRY(open(path, O_RDONLY | O_DIRECTORY)));
}

Result<WriteSlot> checked_write_slot(std::string_view given, const WorkspaceRoot& root,
                                     bool create_folders) {
  // Links are resolved before the slot is taken, because a commit replaces a link at the slot's
  // name and would not write to its target. The slot then opens the parent beneath the root anew,
  // so a folder swapped for a link leading out after the checks still fails.
  const auto joined = TRY(validate_write_path(given, root.path()));
  const auto target = TRY(with_context(resolve_write_target(joined), "Invalid path"));
  return root.slot(target, create_folders);
}

}  // namespace velmar_desktop::tools
