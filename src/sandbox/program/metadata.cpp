#include "sandbox/program/metadata.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include <fcntl.h>
#include <linux/xattr.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

MetadataGuard::MetadataGuard(const std::vector<Grant>& grants) {
  for (const auto& grant : grants) {
    if (grant.access == Access::Write) writable_.push_back(grant.path.lexically_normal());
  }
}

bool MetadataGuard::may_change(int file) const {
  const auto name = real_of(file);
  if (name.empty()) return false;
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
  const auto given = read_text(tid, data.args[call.path_at]);
  if (!given) return EFAULT;
  if (given->empty()) {
    if ((call.flags & AT_EMPTY_PATH) == 0) return ENOENT;
    object = handle_of(tid, call.folder);
    return object ? 0 : EBADF;
  }
  const auto path = as_seen_by(tid, *given);
  const auto base = base_of(tid, call.folder, path);
  if (!found_base(base)) return EBADF;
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
