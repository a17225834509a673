/*
 * Carries out file-changing system calls for a confined command, so that the user's files in the
 * workspace are backed up before they change. `answer` picks a handler by call number; the handler
 * resolves the caller's paths to open folders and gives back a `Reply`, which `send` turns into
 * the kernel's answer. Calls on other files mostly go on in the kernel. For the user's files the
 * order matters: refuse what is read-only, have the core back up, check that the caller still
 * waits, then change through descriptors. Files that the command made and read-only names that it
 * removed are remembered between calls, so earlier answers shape later ones.
 */
#include "sandbox/program/supervisor.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include "sandbox/program/thread_view.h"

namespace velmar_desktop::sandbox {

// The older calls exist only on some architectures, hence the conditions. Each number listed here
// needs a way through `answer`, whose last branch hands whatever it does not name to `make`.
const int SupervisedCalls::ALWAYS[] = {
#ifdef SYS_creat
    SYS_creat,
#endif
#ifdef SYS_unlink
    SYS_unlink,
#endif
#ifdef SYS_rmdir
    SYS_rmdir,
#endif
#ifdef SYS_rename
    SYS_rename,
#endif
#ifdef SYS_link
    SYS_link,
#endif
#ifdef SYS_symlink
    SYS_symlink,
#endif
#ifdef SYS_mkdir
    SYS_mkdir,
#endif
#ifdef SYS_mknod
    SYS_mknod,
#endif
    SYS_truncate, SYS_unlinkat, SYS_renameat2, SYS_linkat, SYS_symlinkat, SYS_mkdirat, SYS_mknodat,
#ifdef SYS_renameat
    SYS_renameat,
#endif
};
const int SupervisedCalls::ALWAYS_COUNT = sizeof ALWAYS / sizeof ALWAYS[0];

// Each row holds a call's number and the index of its flags argument: open(path, flags) has them
// at 1, openat(folder, path, flags) at 2. `handles` reads only the number.
const int SupervisedCalls::OPENS[][2] = {
#ifdef SYS_open
    {SYS_open, 1},
#endif
    {SYS_openat, 2},
};
const int SupervisedCalls::OPENS_COUNT = sizeof OPENS / sizeof OPENS[0];

/// What a call is answered with.
struct ChangeSupervisor::Reply {
  // `GoOn` lets the kernel run the call itself, while `None` sends nothing at all, for a caller
  // that no longer waits.
  enum class Kind { GoOn, Value, Error, Descriptor, None } kind = Kind::GoOn;
  // The result for `Value`, or a positive errno for `Error`, which `send` negates.
  long value = 0;
  /// Of a descriptor, this process's; closed once handed over.
  Fd file;
  // Whether the caller's copy closes on exec. This process opens its own copy with O_CLOEXEC in
  // either case, so the caller's wish must travel separately.
  bool close_on_exec = false;

  static Reply go_on() { return {}; }
  static Reply none() { return {Kind::None}; }
  // A cause of 0 becomes EIO, since an answer with error 0 would tell the caller that its call
  // succeeded.
  static Reply error(int cause) { return {Kind::Error, cause != 0 ? cause : EIO}; }
  // Reads errno when the result is negative, so nothing that may set errno can come between the
  // system call and this.
  static Reply of(long result) { return result < 0 ? error(errno) : Reply{Kind::Value, result}; }
  // Takes ownership of `file`. Like `of`, it reads errno on a negative one and must follow the
  // failed open directly.
  static Reply descriptor(int file, bool close_on_exec) {
    if (file < 0) return error(errno);
    return {Kind::Descriptor, 0, Fd(file), close_on_exec};
  }
};

// Both paths are later compared as text, so they are normalised first. A workspace given as
// `/w/x/../` becomes `/w/` and then `/w`; the root keeps its only slash.
ChangeSupervisor::ChangeSupervisor(std::filesystem::path workspace, int requests, bool truncation)
    : workspace_(workspace.lexically_normal().native()),
      own_((workspace.lexically_normal() / ".velmar").native()),
      requests_(requests),
      truncation_(truncation) {
  while (workspace_.size() > 1 && workspace_.ends_with('/')) workspace_.pop_back();
}

bool ChangeSupervisor::handles(int call) {
  for (int i = 0; i < SupervisedCalls::ALWAYS_COUNT; ++i) {
    if (SupervisedCalls::ALWAYS[i] == call) return true;
  }
  for (int i = 0; i < SupervisedCalls::OPENS_COUNT; ++i) {
    if (SupervisedCalls::OPENS[i][0] == call) return true;
  }
  return false;
}

// With an empty `name` this judges `file` itself, else the entry `name` in the folder `file`,
// which need not exist yet. In the workspace `/w`, `/w/a/b` is the user's and `/w/.velmar/b` is
// not. A file whose real path is not absolute counts as not the user's.
bool ChangeSupervisor::is_users(int file, const std::string& name) const {
  auto real = real_of(file);
  if (!name.empty()) real += (real.ends_with('/') ? "" : "/") + name;
  return real.starts_with('/') && starts_with_folder(real, workspace_) &&
         !starts_with_folder(real, own_);
}

int ChangeSupervisor::ask_core(const std::string& path, const struct stat& file) {
  // With the file that was looked at, which the core compares with what it finds at the name.
  return ask_core(path, std::to_string(file.st_dev) + ' ' + std::to_string(file.st_ino));
}

// Sends one request with a socket of its own for the answer, then blocks until the core replies or
// closes it. Gives 0 for consent, `MOVED` when the look should be repeated, else an errno. Without
// a request channel, every question is refused with EACCES.
int ChangeSupervisor::ask_core(const std::string& path, const std::string& about) {
  if (requests_ < 0) return EACCES;
  int ends[2];
  // A packet socket keeps message bounds, so one `recv` takes one whole answer, and a close by the
  // other side shows as length 0.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  const Fd mine(ends[0]);
  Fd theirs(ends[1]);
  // Marked as the sandbox's, so that a refusal also reaches the call's answer.
  std::string request = '\0' + path + '\0' + about;
  // The length comes from the string's size, as the request contains zero bytes: path `/w/a` with
  // `made` is 1 + 4 + 1 + 4 = 10 bytes.
  iovec bytes{request.data(), request.size()};
  // Aligned because a `cmsghdr` is written straight into it. CMSG_SPACE counts the padding after
  // the descriptor, which CMSG_LEN below leaves out.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &bytes;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  auto* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  const int passed = theirs.get();
  std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
  // With MSG_NOSIGNAL, a core that has gone gives EPIPE here instead of a signal that would end
  // this process.
  if (::sendmsg(requests_, &message, MSG_NOSIGNAL) < 0) return errno;
  // This process must drop its copy of the far end before it waits: while it held one, a core that
  // ended without answering would never show as a closed socket, and `recv` would block for good.
  theirs = Fd();
  char answer[8192];
  ssize_t length = -1;
  do {
    length = ::recv(mine.get(), answer, sizeof answer, 0);
  } while (length < 0 && errno == EINTR);
  // Silence counts as failure, so the change is not made.
  if (length <= 0) return EIO;
  if (length == 1 && answer[0] == '1') return 0;
  if (length == 1 && answer[0] == '~') return MOVED;
  // An exclamation mark carries the core's errno in decimal: `!28` gives 28. Text without a
  // positive number gives EIO, so a failure can never come out as the 0 that means consent. The
  // copy into a string adds the ending zero that `sscanf` needs.
  if (answer[0] == '!') {
    int cause = 0;
    return std::sscanf(std::string(answer + 1, static_cast<std::size_t>(length) - 1).c_str(), "%d",
                       &cause) == 1 &&
                   cause > 0
               ? cause
               : EIO;
  }
  // Not a file of the user's, as the core sees it: its change is not made here either.
  return EACCES;
}

// Gives 0 when the change may go ahead, which includes a name with nothing to save: missing, a
// folder, a link, or a file that the command made itself. Anything else is an errno for the
// caller's answer.
int ChangeSupervisor::back_up(int folder, const std::string& name) {
  // A few times, where a command beside moves a folder on the way between this look and the
  // core's: the core must back up the very file that this changes.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat info{};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || is_made(folder, name)) {
      return 0;
    }
    // Resolved anew in each round, since `MOVED` suggests that the folder's path changed after the
    // last one.
    auto path = real_of(folder);
    if (path.empty()) return EACCES;
    if (!path.ends_with('/')) path += '/';
    if (const int answer = ask_core(path + name, info); answer != MOVED) return answer;
  }
  return EAGAIN;
}

// The counterpart of `back_up` for a file already held open. Its identity is read once, because
// the descriptor keeps the same inode; only its path is looked up again in each round.
int ChangeSupervisor::back_up_open(int file) {
  struct stat info{};
  if (::fstat(file, &info) != 0) return EACCES;
  // A file that has lost its last name is no longer anyone's to lose.
  if (info.st_nlink == 0 || is_made(file)) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto real = real_of(file);
    if (real.empty()) return EACCES;
    if (const int answer = ask_core(real, info); answer != MOVED) return answer;
  }
  return EAGAIN;
}

namespace {

/// The file at `folder`/`name`, or open at `folder` where `name` is empty, as one that the command
/// made is remembered: none where it is no regular file, or its file system keeps no time of birth.
std::optional<std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>> made_key(
    int folder, const std::string& name) {
  // The time of birth is part of the key because inode numbers are reused: a new file may get the
  // number of a deleted one, but not its birth time as well.
  struct statx info{};
  const int flags =
      AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name.empty() ? AT_EMPTY_PATH : 0);
  // `statx` can succeed without filling every field that was asked for, so the returned mask is
  // checked too.
  if (::statx(folder, name.c_str(), flags, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0 ||
      (info.stx_mask & (STATX_TYPE | STATX_INO | STATX_BTIME)) !=
          (STATX_TYPE | STATX_INO | STATX_BTIME) ||
      !S_ISREG(info.stx_mode)) {
    return std::nullopt;
  }
  return std::tuple(static_cast<dev_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
                    static_cast<ino_t>(info.stx_ino), std::int64_t{info.stx_btime.tv_sec},
                    std::uint32_t{info.stx_btime.tv_nsec});
}

}  // namespace

// Tells the core of new names with these office extensions only, compared as written. `a.docx` is
// told, while a file called just `.docx` is not, since the name must be longer than the extension.
void ChangeSupervisor::tell_made(int folder, const std::string& name) {
  const auto office = [&](std::string_view extension) {
    return name.size() > extension.size() && name.ends_with(extension);
  };
  if (!office(".docx") && !office(".xlsx") && !office(".xlsm")) return;
  auto path = real_of(folder);
  if (path.empty()) return;
  if (!path.ends_with('/')) path += '/';
  // Whatever the core answers, the change is made.
  ask_core(path + name, "made");
}

// Accepts a failed open's negative result and returns at once, which leaves errno untouched for
// the `Reply::descriptor` that follows.
void ChangeSupervisor::made(int file) {
  if (file < 0) return;
  if (const auto key = made_key(file, "")) made_.insert(*key);
}

// A file for which no key can be formed counts as not made by the command, so it is backed up like
// the user's own.
bool ChangeSupervisor::is_made(int folder, const std::string& name) const {
  const auto key = made_key(folder, name);
  return key && made_.contains(*key);
}

// Read-only means a regular file without the owner's write bit: 0444 is kept, 0644 is not. A 0444
// file that the command made stays its own to change.
bool ChangeSupervisor::is_kept(const struct stat& info, int folder, const std::string& name) const {
  return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0 && !is_made(folder, name);
}

// Looks in two records, as each outlasts a different change: the folder's device and inode still
// match after the folder is renamed, and the path still matches after the folder is removed and
// made again.
bool ChangeSupervisor::was_kept(int folder, const std::string& name) const {
  struct stat info{};
  if (::fstat(folder, &info) == 0 && kept_names_.contains({info.st_dev, info.st_ino, name}))
    return true;
  if (kept_paths_.empty()) return false;
  const auto path = real_of(folder, name);
  return !path.empty() && kept_paths_.contains(path);
}

// Gives the errno to answer with and never 0. Callers pass an open file without a name, or a
// folder with one.
int ChangeSupervisor::refuse_kept(int folder, const std::string& name) {
  const auto path = real_of(folder, name);
  if (path.empty()) return EACCES;
  // Where the command removed such a file at the name and nothing stands there now, the core
  // puts it back from its backup; else it only words the sentence of the answer. The refusal
  // stands whatever the core says.
  auto by_folder = kept_names_.end();
  auto by_path = kept_paths_.end();
  struct stat folder_info{};
  struct stat there{};
  // Only a name that is missing now can be put back. Otherwise both iterators stay at the end, and
  // the core is merely told of the refusal.
  if (!name.empty() && ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT) {
    if (::fstat(folder, &folder_info) == 0)
      by_folder = kept_names_.find({folder_info.st_dev, folder_info.st_ino, name});
    by_path = kept_paths_.find(path);
  }
  // A copy of the identity, so it stays valid when the records it came from are erased below.
  std::optional<std::pair<dev_t, ino_t>> removed;
  if (by_folder != kept_names_.end())
    removed = by_folder->second;
  else if (by_path != kept_paths_.end())
    removed = by_path->second;
  if (!removed) {
    ask_core(path, READ_ONLY);
    return EACCES;
  }
  const auto& [device, inode] = *removed;
  if (ask_core(path, std::string(PUT_BACK) + ' ' + std::to_string(device) + ' ' +
                         std::to_string(inode)) == 0) {
    // The file stands at its name again, so its own mode guards it from here on. If the core
    // failed, the records remain, and the next try at this name asks again.
    if (by_folder != kept_names_.end()) kept_names_.erase(by_folder);
    if (by_path != kept_paths_.end()) kept_paths_.erase(by_path);
  }
  return EACCES;
}

namespace {

/// Whether the call still waits for its answer: its thread has not gone, and its number has not
/// been given to another since its memory and folders were read.
bool still_waiting(int listener, std::uint64_t id) {
  return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
}

}  // namespace

// Serves open, openat and creat. A file that exists is looked at, backed up if the open may change
// it, and reopened; a missing one is created here. The caller then receives this process's
// descriptor.
ChangeSupervisor::Reply ChangeSupervisor::open_file(const seccomp_notif& request, int folder,
                                                    int path_at, int flags, mode_t mode) {
  const auto tid = static_cast<pid_t>(request.pid);
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  // Where Landlock does not guard truncation, the filter refuses a truncating open that asks for no
  // right to write, and here too, unless it is of a file of the user's, made here after its backup.
  const bool refused_elsewhere =
      !truncation_ && (flags & O_TRUNC) != 0 &&
      ((flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_ACCMODE);
  // The answer for whatever is not handled here. Without a guard on truncation, O_RDONLY | O_TRUNC
  // gets EPERM, while O_WRONLY | O_TRUNC goes on in the kernel.
  const auto elsewhere = [&] { return refused_elsewhere ? Reply::error(EPERM) : Reply::go_on(); };
  const auto given = read_text(tid, request.data.args[path_at]);
  if (!given) return elsewhere();
  const auto path = as_seen_by(tid, *given);
  const auto base = base_of(tid, folder, path);
  if (!found_base(base)) return elsewhere();
  // Three times at most, where the file appears between the look and the making.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_PATH takes hold of the file without truncating it or blocking on a pipe. With the caller's
    // O_NOFOLLOW, a final link is itself what is found; being no regular file, it is left to
    // `elsewhere`.
    const Fd found(::openat(base.get(), path.c_str(), O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW)));
    if (found) {
      struct stat info{};
      if (!is_users(found.get()) || ::fstat(found.get(), &info) != 0) return elsewhere();
      // O_TMPFILE includes the bit of O_DIRECTORY, so the whole mask is compared; a plain test for
      // any bit would also match an ordinary open of a folder.
      if ((flags & O_TMPFILE) == O_TMPFILE && S_ISDIR(info.st_mode)) {
        if (!still_waiting(listener_, request.id)) return Reply::none();
        const int unnamed =
            with_umask(tid, [&] { return ::openat(found.get(), ".", flags | O_CLOEXEC, mode); });
        // Remembered while still without a name: its inode and time of birth stay the same if the
        // command links it into place later.
        made(unnamed);
        return Reply::descriptor(unnamed, (flags & O_CLOEXEC) != 0);
      }
      if (!S_ISREG(info.st_mode)) return elsewhere();
      // An exclusive creation fails on an existing file and changes nothing, so it is answered
      // before any backup is asked for.
      if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return Reply::error(EEXIST);
      // O_TRUNC is tested apart from the access mode, since it empties the file even in an open
      // for reading.
      if (writes || (flags & O_TRUNC) != 0) {
        if (is_kept(info, found.get())) return Reply::error(refuse_kept(found.get()));
        if (const int refused = back_up_open(found.get())) return Reply::error(refused);
      }
      // Asked after the backup, during which the caller may have gone; reopening with O_TRUNC
      // would then empty the file for nobody.
      if (!still_waiting(listener_, request.id)) return Reply::none();
      // The very file that was looked at and backed up, whatever its name holds by now.
      const auto again = own_path(found.get());
      // The creation flags go because the file exists, and O_NOFOLLOW because the look above
      // already honoured it. O_TRUNC stays, so this open is what empties the file.
      return Reply::descriptor(
          ::open(again.c_str(), (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC),
          (flags & O_CLOEXEC) != 0);
    }
    // Only a missing file that the caller wants created is made here; other failures are left to
    // the kernel to report.
    if (errno != ENOENT || (flags & O_CREAT) == 0) return elsewhere();
    auto entry = entry_of(tid, folder, path);
    if (!entry || !is_users(entry->folder.get(), entry->name)) return elsewhere();
    struct stat info{};
    // A link that leads nowhere yet: the kernel follows it, and Landlock decides.
    if (::fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      return elsewhere();
    if (was_kept(entry->folder.get(), entry->name))
      return Reply::error(refuse_kept(entry->folder.get(), entry->name));
    if (!still_waiting(listener_, request.id)) return Reply::none();
    // O_EXCL is added so that this can only make a new file. If another process makes one first,
    // EEXIST leads to another round, which treats it as an existing file and backs it up before a
    // change.
    const int opened = with_umask(tid, [&] {
      return ::openat(entry->folder.get(), entry->name.c_str(), flags | O_EXCL | O_CLOEXEC, mode);
    });
    // EEXIST is a final answer only when the caller itself asked for O_EXCL.
    if (opened >= 0 || errno != EEXIST || (flags & O_EXCL) != 0) {
      made(opened);
      if (opened >= 0) tell_made(entry->folder.get(), entry->name);
      return Reply::descriptor(opened, (flags & O_CLOEXEC) != 0);
    }
  }
  return Reply::error(EAGAIN);
}

// Works like the existing-file part of `open_file`, with the length from the second argument.
// Where truncation is not guarded, a file that is not the user's gets EPERM.
ChangeSupervisor::Reply ChangeSupervisor::truncate_file(const seccomp_notif& request) {
  const auto tid = static_cast<pid_t>(request.pid);
  const auto elsewhere = [&] { return truncation_ ? Reply::go_on() : Reply::error(EPERM); };
  const auto given = read_text(tid, request.data.args[0]);
  if (!given) return elsewhere();
  const auto path = as_seen_by(tid, *given);
  const auto base = base_of(tid, AT_FDCWD, path);
  if (!found_base(base)) return elsewhere();
  const Fd found(::openat(base.get(), path.c_str(), O_PATH | O_CLOEXEC));
  struct stat info{};
  if (!found || !is_users(found.get()) || ::fstat(found.get(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return elsewhere();
  }
  if (is_kept(info, found.get())) return Reply::error(refuse_kept(found.get()));
  if (const int refused = back_up_open(found.get())) return Reply::error(refused);
  if (!still_waiting(listener_, request.id)) return Reply::none();
  // An O_PATH descriptor cannot be truncated, so the same file is opened again for writing.
  const Fd file(::open(own_path(found.get()).c_str(), O_WRONLY | O_CLOEXEC));
  if (!file) return Reply::error(errno);
  return Reply::of(::ftruncate(file.get(), static_cast<off_t>(request.data.args[1])));
}

// Serves unlink, rmdir and unlinkat. With AT_REMOVEDIR no backup is asked for, since the kernel
// removes only empty folders.
ChangeSupervisor::Reply ChangeSupervisor::remove(const seccomp_notif& request, int folder,
                                                 int path_at, int flags) {
  const auto tid = static_cast<pid_t>(request.pid);
  const auto given = read_text(tid, request.data.args[path_at]);
  if (!given) return Reply::go_on();
  auto entry = entry_of(tid, folder, *given);
  if (!entry || !is_users(entry->folder.get(), entry->name)) return Reply::go_on();
  if ((flags & AT_REMOVEDIR) == 0) {
    struct stat info{};
    // The entry's name alone no longer shows that the path demanded a folder, so `unlinkat` would
    // remove a plain file there; ENOTDIR is answered instead.
    if (entry->folder_only &&
        ::fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(info.st_mode)) {
      return Reply::error(ENOTDIR);
    }
    if (const int refused = back_up(entry->folder.get(), entry->name)) return Reply::error(refused);
  }
  if (!still_waiting(listener_, request.id)) return Reply::none();
  struct stat removed{};
  struct stat folder_info{};
  // Gathered before the removal, since afterwards the name leads to nothing whose mode or inode
  // could be read.
  const bool kept =
      (flags & AT_REMOVEDIR) == 0 &&
      ::fstatat(entry->folder.get(), entry->name.c_str(), &removed, AT_SYMLINK_NOFOLLOW) == 0 &&
      is_kept(removed, entry->folder.get(), entry->name) &&
      ::fstat(entry->folder.get(), &folder_info) == 0;
  const auto result = ::unlinkat(entry->folder.get(), entry->name.c_str(), flags);
  // Entered only on success, so after a failure errno still holds the cause that `Reply::of`
  // reads.
  if (result == 0 && kept) {
    const std::pair identity(removed.st_dev, removed.st_ino);
    kept_names_[{folder_info.st_dev, folder_info.st_ino, entry->name}] = identity;
    if (auto path = real_of(entry->folder.get(), entry->name); !path.empty())
      kept_paths_[std::move(path)] = identity;
  }
  return Reply::of(result);
}

// Serves all three rename calls; `from` and `to` are the argument indexes of the two paths. It
// acts once either name is the user's, because a move can take a file out of the workspace or
// replace one in it.
ChangeSupervisor::Reply ChangeSupervisor::rename(const seccomp_notif& request, int from_folder,
                                                 int from, int to_folder, int to, unsigned flags) {
  const auto tid = static_cast<pid_t>(request.pid);
  const auto source = read_text(tid, request.data.args[from]);
  const auto target = read_text(tid, request.data.args[to]);
  if (!source || !target) return Reply::go_on();
  auto old_entry = entry_of(tid, from_folder, *source);
  auto new_entry = entry_of(tid, to_folder, *target);
  if (!old_entry || !new_entry) return Reply::go_on();
  const bool old_users = is_users(old_entry->folder.get(), old_entry->name);
  const bool new_users = is_users(new_entry->folder.get(), new_entry->name);
  if (!old_users && !new_users) return Reply::go_on();
  struct stat info{};
  if ((old_entry->folder_only || new_entry->folder_only) &&
      ::fstatat(old_entry->folder.get(), old_entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
          0 &&
      !S_ISDIR(info.st_mode)) {
    return Reply::error(ENOTDIR);
  }
  // A folder that leaves the user's files would take them out of reach of their backups, and so
  // would a file that has another name among them: the program copies them instead, and removes
  // each after its backup.
  const auto holds_users = [](const Entry& entry) {
    struct stat found{};
    return ::fstatat(entry.folder.get(), entry.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISDIR(found.st_mode) || (S_ISREG(found.st_mode) && found.st_nlink > 1));
  };
  // An exchange moves both ways, so the target may be what leaves. Moving a folder out of the
  // workspace counts; moving out a file with a single name does not, and it is backed up below
  // instead.
  const bool leaves =
      (old_users && !new_users && holds_users(*old_entry)) ||
      ((flags & RENAME_EXCHANGE) != 0 && new_users && !old_users && holds_users(*new_entry));
  if (leaves) {
    // As the kernel would answer first, since programs read the answer: `mv` tries a folder's own
    // name with a slash first, and takes EEXIST as the sign to move into it.
    struct stat there{};
    if (::fstatat(new_entry->folder.get(), new_entry->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) ==
        0) {
      if ((flags & RENAME_NOREPLACE) != 0) return Reply::error(EEXIST);
      struct stat moved{};
      if ((flags & RENAME_EXCHANGE) == 0 && !S_ISDIR(there.st_mode) &&
          ::fstatat(old_entry->folder.get(), old_entry->name.c_str(), &moved,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(moved.st_mode)) {
        return Reply::error(ENOTDIR);
      }
      if ((flags & RENAME_EXCHANGE) == 0 && S_ISDIR(there.st_mode) && !is_empty_folder(*new_entry))
        return Reply::error(ENOTEMPTY);
    }
    // EXDEV is what a rename between file systems gives, to which programs such as `mv` respond by
    // copying and then removing.
    return Reply::error(EXDEV);
  }
  // What the user made read-only keeps its name and its content; it may only be removed, and
  // what the command makes in its place after is refused too, also by a rename that may replace
  // nothing.
  const auto refuses = [&](const Entry& entry, bool replaces) {
    // A missing name is refused if a read-only file was removed from it, whatever the flags. An
    // existing one is refused only if it would be replaced; under RENAME_NOREPLACE the kernel
    // gives EEXIST anyway.
    struct stat there{};
    if (::fstatat(entry.folder.get(), entry.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT && was_kept(entry.folder.get(), entry.name);
    return replaces && is_kept(there, entry.folder.get(), entry.name);
  };
  if (new_users && refuses(*new_entry, (flags & RENAME_NOREPLACE) == 0))
    return Reply::error(refuse_kept(new_entry->folder.get(), new_entry->name));
  // An exchange also puts something new at the source's name, so that name is held to the same
  // rule.
  if (old_users && (flags & RENAME_EXCHANGE) != 0 && refuses(*old_entry, true))
    return Reply::error(refuse_kept(old_entry->folder.get(), old_entry->name));
  // The source leaves its name; the target, unless it must not exist, is replaced.
  if (old_users) {
    if (const int refused = back_up(old_entry->folder.get(), old_entry->name))
      return Reply::error(refused);
  }
  // With RENAME_NOREPLACE nothing at the target can be lost, so no backup is needed.
  if (new_users && (flags & RENAME_NOREPLACE) == 0) {
    if (const int refused = back_up(new_entry->folder.get(), new_entry->name))
      return Reply::error(refused);
  }
  if (!still_waiting(listener_, request.id)) return Reply::none();
  const auto renamed = ::syscall(SYS_renameat2, old_entry->folder.get(), old_entry->name.c_str(),
                                 new_entry->folder.get(), new_entry->name.c_str(), flags);
  const int cause = errno;
  if (renamed == 0 && new_users) tell_made(new_entry->folder.get(), new_entry->name);
  errno = cause;
  return Reply::of(renamed);
}

// Asks for no backup, since linking never replaces an existing name: the kernel answers EEXIST.
// What matters is whether the new name is the user's and whether a read-only file was removed from
// it.
ChangeSupervisor::Reply ChangeSupervisor::link(const seccomp_notif& request, int from_folder,
                                               int from, int to_folder, int to, int flags) {
  // A descriptor's own file is linked by the kernel, where Landlock decides.
  if ((flags & AT_EMPTY_PATH) != 0) return Reply::go_on();
  const auto tid = static_cast<pid_t>(request.pid);
  const auto source = read_text(tid, request.data.args[from]);
  const auto target = read_text(tid, request.data.args[to]);
  if (!source || !target) return Reply::go_on();
  auto new_entry = entry_of(tid, to_folder, *target);
  if (!new_entry || !is_users(new_entry->folder.get(), new_entry->name)) return Reply::go_on();
  auto old_entry = entry_of(tid, from_folder, *source);
  if (!old_entry) return Reply::go_on();
  if (was_kept(new_entry->folder.get(), new_entry->name))
    return Reply::error(refuse_kept(new_entry->folder.get(), new_entry->name));
  if (!still_waiting(listener_, request.id)) return Reply::none();
  return Reply::of(::linkat(old_entry->folder.get(), old_entry->name.c_str(),
                            new_entry->folder.get(), new_entry->name.c_str(),
                            flags & AT_SYMLINK_FOLLOW));
}

// Serves the mkdir, mknod and symlink calls. They fail on a name that exists, so there is nothing
// to back up, only a removed read-only name to refuse.
ChangeSupervisor::Reply ChangeSupervisor::make(const seccomp_notif& request, int call) {
  const auto tid = static_cast<pid_t>(request.pid);
  const auto& args = request.data.args;
  // Where the call's folder and path lie, and what it makes there.
  int folder = AT_FDCWD;
  // The defaults fit mkdir(path, mode) and mknod(path, mode, device). symlinkat(text, folder,
  // path) has its folder at 1 and its path at 2.
  int path_at = 0;
  std::optional<std::string> link_text;
  if (call == SYS_mkdirat || call == SYS_mknodat) {
    folder = static_cast<int>(args[0]);
    path_at = 1;
  } else if (call == SYS_symlinkat) {
    folder = static_cast<int>(args[1]);
    path_at = 2;
  }
#ifdef SYS_symlink
  if (call == SYS_symlink) path_at = 1;
#endif
  if (call == SYS_symlinkat
#ifdef SYS_symlink
      || call == SYS_symlink
#endif
  ) {
    // The link's text is passed on as the caller wrote it, without being resolved.
    link_text = read_text(tid, args[0]);
    if (!link_text) return Reply::go_on();
  }
  const auto given = read_text(tid, args[path_at]);
  if (!given) return Reply::go_on();
  auto entry = entry_of(tid, folder, *given);
  if (!entry || !is_users(entry->folder.get(), entry->name)) return Reply::go_on();
  if (was_kept(entry->folder.get(), entry->name))
    return Reply::error(refuse_kept(entry->folder.get(), entry->name));
  if (!still_waiting(listener_, request.id)) return Reply::none();
  const int at = entry->folder.get();
  const char* name = entry->name.c_str();
  if (link_text) return Reply::of(::symlinkat(link_text->c_str(), at, name));
  const bool directory = call == SYS_mkdirat
#ifdef SYS_mkdir
                         || call == SYS_mkdir
#endif
      ;
  // The mode follows the path: for mkdirat the path is at 1 and the mode at 2. For mknodat the
  // device then comes at 3.
  const auto mode = static_cast<mode_t>(args[path_at + 1]);
  if (directory) return Reply::of(with_umask(tid, [&] { return ::mkdirat(at, name, mode); }));
  const auto device = static_cast<dev_t>(args[path_at + 2]);
  return Reply::of(with_umask(tid, [&] { return ::mknodat(at, name, mode, device); }));
}

// Gives at most one answer. Failures of the last ioctl are ignored, since a caller that has gone
// needs none.
void ChangeSupervisor::send(int listener, const seccomp_notif& request, const Reply& reply) {
  using Kind = Reply::Kind;
  if (reply.kind == Kind::None) return;
  seccomp_notif_resp response{.id = request.id, .val = 0, .error = 0, .flags = 0};
  if (reply.kind == Kind::Descriptor) {
    seccomp_notif_addfd handed{
        .id = request.id,
        .flags = send_with_descriptor_ ? static_cast<std::uint32_t>(SECCOMP_ADDFD_FLAG_SEND) : 0u,
        .srcfd = static_cast<std::uint32_t>(reply.file.get()),
        .newfd = 0,
        .newfd_flags = reply.close_on_exec ? O_CLOEXEC : 0u};
    // With the SEND flag the kernel installs the descriptor and answers the call in one step.
    // `number` is the descriptor's number in the caller, not in this process.
    int number = ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &handed);
    // The lack of support is remembered in the member, so later calls go straight to the two-step
    // way.
    if (number < 0 && errno == EINVAL && send_with_descriptor_) {
      // Before Linux 5.14, the descriptor is handed over first and the call answered after.
      send_with_descriptor_ = false;
      handed.flags = 0;
      number = ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &handed);
    }
    // The kernel has already answered here, and a second answer to the same request would fail.
    if (number >= 0 && send_with_descriptor_) return;
    if (number < 0 && errno == ENOENT) return;
    if (number >= 0) {
      response.val = number;
    } else {
      // The descriptor could not be installed, for example because the caller has too many open,
      // so the call fails with that cause.
      response.error = -errno;
    }
  } else if (reply.kind == Kind::GoOn) {
    // The kernel then runs the call with the caller's own arguments; it requires value and error
    // to be 0 with this flag.
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  } else if (reply.kind == Kind::Error) {
    response.error = -static_cast<int>(reply.value);
  } else {
    response.val = reply.value;
  }
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

void ChangeSupervisor::answer(int listener, const seccomp_notif& request) {
  // Stored first, because the handlers use it to ask whether the caller still waits.
  listener_ = listener;
  const auto& args = request.data.args;
  // Arguments arrive as 64-bit unsigned numbers; the cast to int brings back negative ones such as
  // AT_FDCWD, which is -100.
  const auto at = [&](int index) { return static_cast<int>(args[index]); };
  const int call = request.data.nr;
  Reply reply;
  if (call == SYS_openat) {
    reply = open_file(request, at(0), 1, at(2), static_cast<mode_t>(args[3]));
#ifdef SYS_open
  } else if (call == SYS_open) {
    reply = open_file(request, AT_FDCWD, 0, at(1), static_cast<mode_t>(args[2]));
#endif
#ifdef SYS_creat
  } else if (call == SYS_creat) {
    // By definition, creat is an open with exactly these flags.
    reply =
        open_file(request, AT_FDCWD, 0, O_CREAT | O_WRONLY | O_TRUNC, static_cast<mode_t>(args[1]));
#endif
  } else if (call == SYS_truncate) {
    reply = truncate_file(request);
  } else if (call == SYS_unlinkat) {
    reply = remove(request, at(0), 1, at(2));
#ifdef SYS_unlink
  } else if (call == SYS_unlink) {
    reply = remove(request, AT_FDCWD, 0, 0);
#endif
#ifdef SYS_rmdir
  } else if (call == SYS_rmdir) {
    reply = remove(request, AT_FDCWD, 0, AT_REMOVEDIR);
#endif
  } else if (call == SYS_renameat2) {
    reply = rename(request, at(0), 1, at(2), 3, static_cast<unsigned>(args[4]));
#ifdef SYS_renameat
  } else if (call == SYS_renameat) {
    reply = rename(request, at(0), 1, at(2), 3, 0);
#endif
#ifdef SYS_rename
  } else if (call == SYS_rename) {
    reply = rename(request, AT_FDCWD, 0, AT_FDCWD, 1, 0);
#endif
  } else if (call == SYS_linkat) {
    reply = link(request, at(0), 1, at(2), 3, at(4));
#ifdef SYS_link
  } else if (call == SYS_link) {
    reply = link(request, AT_FDCWD, 0, AT_FDCWD, 1, 0);
#endif
  } else {
    // Takes the mkdir, mknod and symlink calls, but also any number without a branch above.
    reply = make(request, call);
  }
  send(listener, request, reply);
}

// Makes orphaned descendants children of this process, which `judge_signals` then reaps. It
// affects only processes orphaned after this call, and a forked child does not inherit the
// setting.
void become_supervisor() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

}  // namespace velmar_desktop::sandbox
