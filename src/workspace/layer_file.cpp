#include "workspace/layer_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ranges>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "workspace/root.h"

namespace velmar_desktop::workspace {
namespace {

/// What marks a file of the upper layer whose bytes are still the lower one's.
constexpr std::array METACOPY_MARKS = {"user.overlay.metacopy", "trusted.overlay.metacopy"};
constexpr const char* DEFAULT_ACL = "system.posix_acl_default";
constexpr std::size_t COPY_BLOCK_BYTES = 1 << 20;

using Status = struct stat;

std::unexpected<base::FileError> last_error() {
  return std::unexpected(base::FileError::from_errno(errno));
}

bool has_attribute(const base::File& file, const char* name) {
  return ::fgetxattr(file.descriptor(), name, nullptr, 0) >= 0;
}

/// Removes every extended attribute of `file`: the overlay's own, those that the copy-up took
/// from the old version and those that the command set (an access list, a capability). False
/// when one stays.
bool strip_attributes(const base::File& file) {
  const auto size = ::flistxattr(file.descriptor(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  if (size == 0) return true;
  std::string names(static_cast<std::size_t>(size), '\0');
  const auto listed = ::flistxattr(file.descriptor(), names.data(), names.size());
  if (listed < 0) return false;
  names.resize(static_cast<std::size_t>(listed));
  for (const auto name : std::views::split(names, '\0')) {
    const std::string attribute(name.begin(), name.end());
    if (!attribute.empty()) ::fremovexattr(file.descriptor(), attribute.c_str());
  }
  return ::flistxattr(file.descriptor(), nullptr, 0) == 0;
}

/// Whether the layer's file can take the place of one that the file tools would write in
/// `target`: theirs has one name, the user as its owner, the group that the folder gives, the
/// folder's default access list and no attributes or flags of its own.
bool passes_as_written_in(const base::File& file, const base::File& target) {
  Status status{};
  Status folder{};
  if (::fstat(file.descriptor(), &status) != 0 || ::fstat(target.descriptor(), &folder) != 0)
    return false;
  const auto group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : ::getegid();
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid() ||
      status.st_gid != group || has_attribute(target, DEFAULT_ACL))
    return false;
  unsigned int flags = 0;
  if (::ioctl(file.descriptor(), FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & FS_FL_USER_MODIFIABLE) != 0)
    return false;
  return strip_attributes(file);
}

/// Whether nothing may be copied between the two folders, or the file system cannot rename so.
bool cannot_move(int code) {
  return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

/// Whether the file system cannot copy between the two files in the kernel.
bool cannot_copy_in_kernel(int code) {
  return cannot_move(code) || code == EBADF;
}

/// Shares the file's blocks with `to`, where the file system can: a snapshot, which later writes
/// to either do not change.
bool clone(const base::File& from, const base::File& to, off_t size) {
  Status cloned{};
  return ::ioctl(to.descriptor(), FICLONE, from.descriptor()) == 0 &&
         ::fstat(to.descriptor(), &cloned) == 0 &&
         (cloned.st_size <= size || ::ftruncate(to.descriptor(), size) == 0);
}

/// Copies the bytes of `from` in [`offset`, `end`) to the same place in `to`, in the kernel where
/// it can, else read and written. Gives where it stopped: short of `end` where `from` was emptied
/// meanwhile.
base::FileResult<off_t> copy_range(const base::File& from, const base::File& to, off_t offset,
                                   off_t end) {
  bool in_kernel = true;
  std::string block;
  while (offset < end) {
    const auto left = static_cast<std::size_t>(std::min<off_t>(end - offset, COPY_BLOCK_BYTES));
    ssize_t copied = 0;
    if (in_kernel) {
      loff_t in = offset;
      loff_t out = offset;
      copied = ::copy_file_range(from.descriptor(), &in, to.descriptor(), &out, left, 0);
      if (copied < 0 && cannot_copy_in_kernel(errno)) {
        in_kernel = false;
        continue;
      }
    } else {
      block.resize(left);
      copied = ::pread(from.descriptor(), block.data(), left, offset);
      for (ssize_t written = 0; copied > 0 && written < copied;) {
        const auto put = ::pwrite(to.descriptor(), block.data() + written,
                                  static_cast<std::size_t>(copied - written), offset + written);
        if (put < 0 && errno != EINTR) return last_error();
        if (put > 0) written += put;
      }
    }
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0) return last_error();
    if (copied == 0) break;
    offset += copied;
  }
  return offset;
}

}  // namespace

base::FileResult<> copy_sparse(const base::File& from, const base::File& to, off_t size) {
  if (clone(from, to, size)) return {};
  off_t reached = 0;
  for (off_t offset = 0; offset < size;) {
    off_t data = ::lseek(from.descriptor(), offset, SEEK_DATA);
    // Nothing but a hole up to the end; or a file system that cannot tell, all of it data.
    if (data < 0 && errno == ENXIO) break;
    if (data < 0 && errno != EINVAL) return last_error();
    if (data < 0) data = offset;
    if (data >= size) break;
    off_t hole = ::lseek(from.descriptor(), data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    const auto stopped = TRY(copy_range(from, to, data, hole));
    reached = stopped;
    // Emptied meanwhile: what was read is the version.
    if (stopped < hole) break;
    offset = hole;
  }
  // A hole at the end has no block to copy; the size tells it. The source may have been cut
  // short meanwhile, and what lies past its end then was never its.
  Status now{};
  if (::fstat(from.descriptor(), &now) != 0) return last_error();
  const off_t end = std::max(reached, std::min(size, now.st_size));
  if (::ftruncate(to.descriptor(), end) != 0) return last_error();
  return {};
}

base::FileResult<base::File> open_in_layer(const base::File& folder, const std::string& name,
                                           int flags, mode_t enough) {
  const auto open = [&] {
    return ::openat(folder.descriptor(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  };
  int descriptor = open();
  // Where another process may still change the layer, the name can be a link by now: its
  // destination keeps its mode.
  if (descriptor < 0 && errno == EACCES &&
      ::fchmodat(folder.descriptor(), name.c_str(), enough, AT_SYMLINK_NOFOLLOW) == 0)
    descriptor = open();
  if (descriptor < 0) return last_error();
  return base::File(descriptor);
}

base::FileResult<PrivateCopy> copy_privately(const base::File& layer, const std::string& name,
                                             const fs::path& into) {
  const auto source = TRY(open_in_layer(layer, name, O_RDONLY | O_NONBLOCK, 0600));
  PrivateCopy copy{.folder = {}, .name = name, .status = {}};
  if (::fstat(source.descriptor(), &copy.status) != 0) return last_error();
  if (!S_ISREG(copy.status.st_mode))
    return std::unexpected(
        base::FileError{base::FileError::Kind::Other, "only files, folders and links are kept"});
  auto folder = (into / "XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return last_error();
  copy.folder = folder;
  const auto target = TRY(
      base::File::open(copy.path(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  TRY(copy_sparse(source, target, copy.status.st_size));
  // As the command left it, for the tools that go by the time, such as make.
  const std::array<timespec, 2> times = {timespec{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                         copy.status.st_mtim};
  Status copied{};
  if (::futimens(target.descriptor(), times.data()) != 0 ||
      ::fstat(target.descriptor(), &copied) != 0)
    return last_error();
  copy.status.st_size = copied.st_size;
  return copy;
}

base::FileResult<> put_in_place(const base::File& folder, const std::string& name,
                                const fs::path& path, const base::File& source, off_t size,
                                mode_t permissions) {
  const int copy = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  const tools::WriteSlot slot{base::File(copy), name, path};
  return write_copy(slot, source, size, {.permissions = permissions});
}

base::FileResult<> write_copy(const tools::WriteSlot& slot, const base::File& source, off_t size,
                              const base::WriteOptions& options) {
  auto staged = TRY(slot.stage("", {.permissions = options.permissions, .durable = false}));
  TRY(copy_sparse(source, staged.file(), size));
  if (options.durable && ::fsync(staged.file().descriptor()) != 0) return last_error();
  return staged.commit();
}

base::FileResult<bool> move_in_place(const base::File& from, const std::string& name,
                                     const base::File& file, const base::File& target,
                                     mode_t permissions) {
  // Its bytes are below, in the workspace itself; the overlay is mounted so that none is left.
  if (std::ranges::any_of(METACOPY_MARKS,
                          [&](const char* mark) { return has_attribute(file, mark); }))
    return std::unexpected(
        base::FileError{base::FileError::Kind::Other, "the layer holds only its metadata"});
  if (!passes_as_written_in(file, target) || ::fchmod(file.descriptor(), permissions) != 0)
    return false;
  // The folder is the core's alone, so its name still holds the file that was looked at by its
  // descriptor.
  Status opened{};
  Status named{};
  if (::fstat(file.descriptor(), &opened) != 0 ||
      ::fstatat(from.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return false;

  // Over an old file, an exchange: ext4 writes a file's bytes out at once when it is renamed over
  // another, and the next backup's wait for the disk would wait for them too. The old file, then
  // in the layer, lives on in the history.
  const int source = from.descriptor();
  const int to = target.descriptor();
  if (::renameat2(source, name.c_str(), to, name.c_str(), RENAME_EXCHANGE) == 0) {
    // A folder that the user made there just now would go with the layer: it goes back.
    if (::unlinkat(source, name.c_str(), 0) != 0 && errno == EISDIR) {
      ::renameat2(source, name.c_str(), to, name.c_str(), RENAME_EXCHANGE);
      return std::unexpected(base::FileError::from_errno(EISDIR));
    }
    return true;
  }
  if (errno == ENOENT && ::renameat2(source, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EINVAL && ::renameat(source, name.c_str(), to, name.c_str()) == 0) return true;
  if (cannot_move(errno)) return false;
  return last_error();
}

}  // namespace velmar_desktop::workspace
