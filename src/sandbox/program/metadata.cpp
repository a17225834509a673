#include "sandbox/program/metadata.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/xattr.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "sandbox/program/paths.h"
#include "sandbox/program/thread_view.h"

namespace velmar_desktop::sandbox {
namespace {

// Numbers that every architecture shares, for headers that end before them.
#ifdef SYS_fchmodat2
constexpr int FCHMODAT2 = SYS_fchmodat2;
#else
constexpr int FCHMODAT2 = 452;
#endif

}  // namespace

const int MetadataCalls::ALL[] = {
#ifdef SYS_chmod
    SYS_chmod,
#endif
#ifdef SYS_chown
    SYS_chown,
#endif
#ifdef SYS_lchown
    SYS_lchown,
#endif
    SYS_fchmod,    SYS_fchmodat,  FCHMODAT2,       SYS_fchown,       SYS_fchownat,     SYS_setxattr,
    SYS_lsetxattr, SYS_fsetxattr, SYS_removexattr, SYS_lremovexattr, SYS_fremovexattr,
};
const int MetadataCalls::COUNT = sizeof ALL / sizeof ALL[0];

bool MetadataCalls::has(int call) {
  return std::ranges::find(ALL, ALL + COUNT, call) != ALL + COUNT;
}

namespace {

constexpr std::size_t PAGE = 4096;

/// `size` bytes at `address` in the memory of thread `tid`, page by page; none where any cannot be
/// read.
std::optional<std::string> read_bytes(pid_t tid, std::uint64_t address, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const auto at = address + done;
    const auto piece = std::min<std::uint64_t>(size - done, PAGE - at % PAGE);
    iovec local{bytes.data() + done, piece};
    iovec remote{reinterpret_cast<void*>(at), piece};
    if (::process_vm_readv(tid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(piece))
      return std::nullopt;
    done += piece;
  }
  return bytes;
}

/// The text at `address`, up to its NUL, of at most `limit` bytes before it.
std::optional<std::string> read_text(pid_t tid, std::uint64_t address, std::size_t limit) {
  std::string text;
  for (std::uint64_t at = address; text.size() <= limit;) {
    const auto piece = PAGE - at % PAGE;
    const auto bytes = read_bytes(tid, at, piece);
    if (!bytes) return std::nullopt;
    const auto end = bytes->find('\0');
    text += bytes->substr(0, end);
    if (end != std::string::npos) return text.size() <= limit ? std::optional(text) : std::nullopt;
    at += piece;
  }
  return std::nullopt;
}

/// The thread's descriptor `number`, or its working folder for AT_FDCWD, as this process's own
/// handle on the same object: what the number names at this moment, whatever it names later.
Fd handle_of(pid_t tid, int number) {
  const auto where = number == AT_FDCWD
                         ? "/proc/" + std::to_string(tid) + "/cwd"
                         : "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(number);
  return Fd(::open(where.c_str(), O_PATH | O_CLOEXEC));
}

std::string own_path(int file) {
  return "/proc/self/fd/" + std::to_string(file);
}

}  // namespace

MetadataGuard::MetadataGuard(const std::vector<Grant>& grants) {
  for (const auto& grant : grants) {
    if (grant.access == Access::Write) writable_.push_back(grant.path.lexically_normal());
  }
}

bool MetadataGuard::may_change(int file) const {
  std::string name(PATH_MAX, '\0');
  const auto length = ::readlink(own_path(file).c_str(), name.data(), name.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) return false;
  name.resize(static_cast<std::size_t>(length));
  // A pipe, a socket or another object of no file system, which is the command's own.
  if (!name.starts_with('/')) return true;
  const std::filesystem::path path(name);
  return std::ranges::any_of(writable_,
                             [&](const auto& folder) { return is_within(path, folder); });
}

namespace {

enum class What { Mode, Owner, SetAttribute, RemoveAttribute };

/// What a call changes, and where it names its object.
struct Call {
  What what = What::Mode;
  /// By a descriptor alone, or by a path at argument `path_at` from the descriptor `folder`.
  bool by_descriptor = false;
  int folder = AT_FDCWD;
  int path_at = 0;
  int flags = 0;
  /// Where its own arguments begin.
  int rest = 1;
};

Call call_of(const seccomp_data& data) {
  const auto arg = [&](int index) { return static_cast<int>(data.args[index]); };
  const int call = data.nr;
  Call found;
  if (call == SYS_fchmod) {
    found.by_descriptor = true;
  } else if (call == SYS_fchmodat) {
    found = {.folder = arg(0), .path_at = 1, .rest = 2};
  } else if (call == FCHMODAT2) {
    found = {.folder = arg(0), .path_at = 1, .flags = arg(3), .rest = 2};
  } else if (call == SYS_fchown) {
    found = {.what = What::Owner, .by_descriptor = true};
  } else if (call == SYS_fchownat) {
    found = {.what = What::Owner, .folder = arg(0), .path_at = 1, .flags = arg(4), .rest = 2};
  } else if (call == SYS_setxattr || call == SYS_fsetxattr) {
    found = {.what = What::SetAttribute, .by_descriptor = call == SYS_fsetxattr};
  } else if (call == SYS_lsetxattr) {
    found = {.what = What::SetAttribute, .flags = AT_SYMLINK_NOFOLLOW};
  } else if (call == SYS_removexattr || call == SYS_fremovexattr) {
    found = {.what = What::RemoveAttribute, .by_descriptor = call == SYS_fremovexattr};
  } else if (call == SYS_lremovexattr) {
    found = {.what = What::RemoveAttribute, .flags = AT_SYMLINK_NOFOLLOW};
#ifdef SYS_chown
  } else if (call == SYS_chown) {
    found.what = What::Owner;
#endif
#ifdef SYS_lchown
  } else if (call == SYS_lchown) {
    found = {.what = What::Owner, .flags = AT_SYMLINK_NOFOLLOW};
#endif
  }
  return found;
}

/// Opens, once, the object that the call of thread `tid` names; all that follows is done on this
/// handle. Returns the errno with which the call fails, or 0.
int open_object(pid_t tid, const Call& call, const seccomp_data& data, Fd& object) {
  if ((call.flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0) return EINVAL;
  if (call.by_descriptor) {
    object = handle_of(tid, static_cast<int>(data.args[0]));
    return object ? 0 : EBADF;
  }
  const auto given = read_text(tid, data.args[call.path_at], PATH_MAX - 1);
  if (!given) return EFAULT;
  if (given->empty()) {
    if ((call.flags & AT_EMPTY_PATH) == 0) return ENOENT;
    object = handle_of(tid, call.folder);
    return object ? 0 : EBADF;
  }
  const auto path = as_seen_by(tid, *given);
  Fd base(AT_FDCWD);
  if (!path.starts_with('/')) {
    base = handle_of(tid, call.folder);
    if (!base) return EBADF;
  }
  const int nofollow = (call.flags & AT_SYMLINK_NOFOLLOW) != 0 ? O_NOFOLLOW : 0;
  object = Fd(::openat(base.get(), path.c_str(), O_PATH | O_CLOEXEC | nofollow));
  return object ? 0 : errno;
}

}  // namespace

int MetadataGuard::change(int listener, const seccomp_notif& request, bool& gone) const {
  const auto tid = static_cast<pid_t>(request.pid);
  const auto& args = request.data.args;
  const auto call = call_of(request.data);
  const auto what = call.what;
  const auto rest = call.rest;
  Fd object;
  if (const int cause = open_object(tid, call, request.data, object)) return cause;
  if (!may_change(object.get())) return EPERM;
  struct stat info{};
  if (::fstat(object.get(), &info) != 0) return errno;

  std::optional<std::string> name;
  std::optional<std::string> value;
  if (what == What::SetAttribute || what == What::RemoveAttribute) {
    name = read_text(tid, args[rest], XATTR_NAME_MAX + 16);
    if (!name) return EFAULT;
  }
  if (what == What::SetAttribute) {
    const auto size = static_cast<std::size_t>(args[rest + 2]);
    if (size > XATTR_SIZE_MAX) return E2BIG;
    value = size == 0 ? std::string() : read_bytes(tid, args[rest + 1], size);
    if (!value) return EFAULT;
  }

  // The thread still waits, and no other has taken its number since its memory was read.
  auto id = request.id;
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) {
    gone = true;
    return 0;
  }
  const auto path = own_path(object.get());
  long done = 0;
  switch (what) {
    case What::Mode:
      // As the kernel answers for a link itself, whose modes mean nothing.
      if (S_ISLNK(info.st_mode)) return EOPNOTSUPP;
      done = ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(args[rest]), 0);
      break;
    case What::Owner:
      done = ::fchownat(object.get(), "", static_cast<uid_t>(args[rest]),
                        static_cast<gid_t>(args[rest + 1]), AT_EMPTY_PATH);
      break;
    case What::SetAttribute:
      // Only a handle that follows the link reaches the link's own attributes, which no user's
      // own program needs.
      if (S_ISLNK(info.st_mode)) return EPERM;
      done = ::setxattr(path.c_str(), name->c_str(), value->data(), value->size(),
                        static_cast<int>(args[rest + 3]));
      break;
    case What::RemoveAttribute:
      if (S_ISLNK(info.st_mode)) return EPERM;
      done = ::removexattr(path.c_str(), name->c_str());
      break;
  }
  return done < 0 ? errno : 0;
}

void MetadataGuard::answer(int listener, const seccomp_notif& request) const {
  bool gone = false;
  const int cause = change(listener, request, gone);
  if (gone) return;
  seccomp_notif_resp response{.id = request.id, .val = 0, .error = -cause, .flags = 0};
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

}  // namespace velmar_desktop::sandbox
