#include "sandbox/program/confine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/openat2.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sandbox/program/grants.h"
#include "sandbox/program/metadata.h"
#include "sandbox/program/paths.h"
#include "sandbox/program/signals.h"
#include "sandbox/program/supervisor.h"

namespace velmar_desktop::sandbox {
namespace {

// The Landlock versions that brought these; the system's headers end at version 2.
constexpr long HAS_REFER = 2;
constexpr long HAS_TRUNCATE = 3;
constexpr long HAS_NETWORK = 4;
constexpr long HAS_DEVICE_IOCTL = 5;
constexpr long HAS_SCOPES = 6;
constexpr long HAS_RESOLVE_UNIX = 9;

constexpr std::uint64_t FS_TRUNCATE = 1 << 14;
constexpr std::uint64_t FS_DEVICE_IOCTL = 1 << 15;
/// Connecting to a socket by its name, unless the socket was made under the same rules.
constexpr std::uint64_t FS_RESOLVE_UNIX = 1 << 16;
constexpr std::uint64_t NET_BIND_AND_CONNECT = 3;
constexpr std::uint64_t SCOPE_ABSTRACT_SOCKETS = 1;
constexpr std::uint64_t SCOPE_SIGNALS = 2;

constexpr std::uint64_t READ = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t MAKE_DEVICES = LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK;
/// No grant lets a command reach a socket that a program outside made, wherever it lies.
constexpr std::uint64_t WRITE =
    ~(READ | LANDLOCK_ACCESS_FS_EXECUTE | MAKE_DEVICES | FS_RESOLVE_UNIX);
/// The rights that make sense on something that is no folder.
constexpr std::uint64_t OF_FILES = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE |
                                   LANDLOCK_ACCESS_FS_WRITE_FILE | FS_TRUNCATE | FS_DEVICE_IOCTL;

struct Ruleset {
  std::uint64_t files;
  std::uint64_t network;
  std::uint64_t scopes;
};

long checked(long result, const char* step) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), step);
  return result;
}

Ruleset everything_known(long version, bool allow_network) {
  Ruleset ruleset{.files = LANDLOCK_ACCESS_FS_REFER - 1};
  if (version >= HAS_REFER) ruleset.files |= LANDLOCK_ACCESS_FS_REFER;
  if (version >= HAS_TRUNCATE) ruleset.files |= FS_TRUNCATE;
  if (version >= HAS_DEVICE_IOCTL) ruleset.files |= FS_DEVICE_IOCTL;
  if (version >= HAS_RESOLVE_UNIX) ruleset.files |= FS_RESOLVE_UNIX;
  if (version >= HAS_NETWORK && !allow_network) ruleset.network = NET_BIND_AND_CONNECT;
  if (version >= HAS_SCOPES) ruleset.scopes = SCOPE_SIGNALS | SCOPE_ABSTRACT_SOCKETS;
  return ruleset;
}

std::uint64_t rights_of(Access access) {
  return access == Access::Read    ? READ
         : access == Access::Write ? WRITE
                                   : LANDLOCK_ACCESS_FS_EXECUTE;
}

/// Opens what stands at `path` itself, and tells whether it is a folder; -1 when nothing does.
int open_exact(const std::filesystem::path& path, bool& folder) {
  // Most grants are folders, which this tells apart in the same call.
  open_how how{.flags = O_PATH | O_DIRECTORY | O_CLOEXEC, .resolve = RESOLVE_NO_SYMLINKS};
  folder = true;
  auto file = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (file < 0 && errno == ENOTDIR) {
    how.flags = O_PATH | O_CLOEXEC;
    folder = false;
    file = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  }
  return static_cast<int>(file);
}

/// False when nothing stands at `path`, which then needs no rule.
bool add_rule(long ruleset, std::uint64_t known, const std::filesystem::path& path,
              std::uint64_t wanted) {
  bool folder = true;
  const int file = open_exact(path, folder);
  if (file < 0) return false;
  const landlock_path_beneath_attr rule{wanted & known & (folder ? known : OF_FILES), file};
  const auto added =
      ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  const int cause = errno;
  ::close(file);
  errno = cause;
  checked(added, "Landlock rule");
  return true;
}

}  // namespace

int new_ruleset(const Policy& policy, long version) {
  const auto known = everything_known(version, policy.network);
  return static_cast<int>(
      checked(::syscall(SYS_landlock_create_ruleset, &known, sizeof known, 0), "Landlock"));
}

void add_rules(int ruleset, const Policy& policy, const std::vector<Grant>& grants, long version,
               const std::function<bool(const std::filesystem::path&)>& which) {
  const auto known = everything_known(version, policy.network).files;
  // One rule for each path, with all the rights that its grants give.
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> rules;
  for (const auto& grant : grants) {
    if (!which(grant.path)) continue;
    const auto same =
        std::ranges::find(rules, grant.path, [](const auto& rule) { return rule.first; });
    if (same != rules.end()) {
      same->second |= rights_of(grant.access);
    } else {
      rules.emplace_back(grant.path, rights_of(grant.access));
    }
  }
  // A rule gives its rights to all that lies below it, so a path below another's with no right
  // more needs none of its own. Shallower paths go first, so that only a rule that was added
  // covers another.
  std::ranges::stable_sort(rules, {}, [](const auto& rule) { return depth_of(rule.first); });
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> added;
  for (const auto& [path, wanted] : rules) {
    const auto rights = wanted & known;
    const bool covered = std::ranges::any_of(added, [&](const auto& rule) {
      return is_within(path, rule.first) && (rights & ~rule.second) == 0;
    });
    if (!covered && add_rule(ruleset, known, path, wanted)) added.emplace_back(path, rights);
  }
}

void add_own_folder_rule(int ruleset, const Policy& policy, int folder, long version) {
  const auto known = everything_known(version, policy.network).files;
  const landlock_path_beneath_attr rule{(READ | WRITE) & known, folder};
  checked(::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0),
          "Landlock rule");
}

int files_ruleset(const Policy& policy, const std::vector<Grant>& grants, long version) {
  const int ruleset = new_ruleset(policy, version);
  add_rules(ruleset, policy, grants, version, [](const auto&) { return true; });
  return ruleset;
}

/// Empties every set of capabilities; the ambient one follows the permitted one. That alone holds
/// for the programs that the command runs, since no_new_privs is set by then: the kernel gives a
/// program no capability beyond those of the process that starts it, neither root's full sets
/// nor a file's own, which leaves the bounding set and the securebits nothing to withhold. In a
/// user namespace that the command makes itself it holds every capability whatever those say, and
/// Landlock, the filter of calls and the locked mounts that it takes along hold there as well.
void drop_capabilities() {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
  checked(::syscall(SYS_capset, &header, none.data()), "capset");
}

namespace {

/// Calls of a foreign ABI, for which these rules would not hold, end the process.
class CallFilter {
 public:
  CallFilter() {
    check(filter_ != nullptr ? 0 : -ENOMEM);
    // A tree of the calls, searched in a few steps, instead of a list that every call walks to its
    // end. The kernel also walks the filter for each call number when it takes it in, which for a
    // list took longer than all else that confining a command does.
    check(seccomp_attr_set(filter_, SCMP_FLTATR_CTL_OPTIMIZE, 2));
  }
  ~CallFilter() { seccomp_release(filter_); }

  void refuse(int call) { check(seccomp_rule_add(filter_, SCMP_ACT_ERRNO(EPERM), call, 0)); }
  /// As a kernel that lacks the call answers, so that the C library falls back to an older one.
  void hide(int call) { check(seccomp_rule_add(filter_, SCMP_ACT_ERRNO(ENOSYS), call, 0)); }
  void refuse_when(int call, unsigned argument, std::uint32_t mask, std::uint32_t value) {
    const scmp_arg_cmp test{argument, SCMP_CMP_MASKED_EQ, mask, value};
    check(seccomp_rule_add_array(filter_, SCMP_ACT_ERRNO(EPERM), call, 1, &test));
  }
  void notify(int call) { check(seccomp_rule_add(filter_, SCMP_ACT_NOTIFY, call, 0)); }
  void notify_when(int call, unsigned argument, std::uint32_t mask, std::uint32_t value) {
    const scmp_arg_cmp test{argument, SCMP_CMP_MASKED_EQ, mask, value};
    check(seccomp_rule_add_array(filter_, SCMP_ACT_NOTIFY, call, 1, &test));
  }
  /// The program that the kernel runs on each call.
  std::vector<sock_filter> program() const {
    const int file = static_cast<int>(checked(::memfd_create("filter", MFD_CLOEXEC), "memfd"));
    const int exported = seccomp_export_bpf(filter_, file);
    const auto size = ::lseek(file, 0, SEEK_CUR);
    std::vector<sock_filter> program(size > 0 ? static_cast<std::size_t>(size) / sizeof(sock_filter)
                                              : 0);
    const auto bytes = static_cast<ssize_t>(program.size() * sizeof(sock_filter));
    const bool read = ::pread(file, program.data(), bytes, 0) == bytes;
    ::close(file);
    check(exported);
    if (!read || program.empty()) check(-EIO);
    return program;
  }

 private:
  static void check(int result) {
    if (result < 0) throw std::system_error(-result, std::generic_category(), "seccomp");
  }
  scmp_filter_ctx filter_ = seccomp_init(SCMP_ACT_ALLOW);
};

void refuse_truncation(CallFilter& filter) {
  filter.refuse(SCMP_SYS(truncate));
  filter.refuse(SCMP_SYS(openat2));
  // Opening to read, or with neither reading nor writing (mode 3), asks for no right to write, and
  // O_TRUNC would still empty the file.
  for (const std::uint32_t mode : {O_RDONLY, O_ACCMODE}) {
    filter.refuse_when(SCMP_SYS(open), 1, O_ACCMODE | O_TRUNC, mode | O_TRUNC);
    filter.refuse_when(SCMP_SYS(openat), 2, O_ACCMODE | O_TRUNC, mode | O_TRUNC);
  }
}

/// Where the workspace is read-only to the command and its changes there are made for it, after
/// their backups: every call that may change a file or a name goes to the supervisor, opening only
/// with a flag that writes, makes or empties a file. openat2(2) keeps its flags in memory, which
/// the filter cannot read: it answers as a kernel without it, and the C library uses openat(2).
void hand_over_changes(CallFilter& filter) {
  for (int i = 0; i < SupervisedCalls::ALWAYS_COUNT; ++i) filter.notify(SupervisedCalls::ALWAYS[i]);
  for (int i = 0; i < SupervisedCalls::OPENS_COUNT; ++i) {
    const auto [call, flags] = SupervisedCalls::OPENS[i];
    const auto at = static_cast<unsigned>(flags);
    for (const std::uint32_t mode : {O_WRONLY, O_RDWR, O_ACCMODE})
      filter.notify_when(call, at, O_ACCMODE, mode);
    for (const std::uint32_t flag : {O_CREAT, O_TRUNC}) filter.notify_when(call, at, flag, flag);
  }
  filter.hide(SCMP_SYS(openat2));
}

/// Without a PID namespace, nothing else keeps what a command starts in its group, where it ends
/// with the command, nor its signals within it.
void refuse_leaving_group(CallFilter& filter) {
  // A descriptor that is ready sends a signal to whom it names.
  for (const std::uint32_t command : {F_SETOWN, F_SETOWN_EX, F_SETSIG})
    filter.refuse_when(SCMP_SYS(fcntl), 1, UINT32_MAX, command);
  for (const std::uint32_t request : {FIOSETOWN, SIOCSPGRP})
    filter.refuse_when(SCMP_SYS(ioctl), 1, UINT32_MAX, request);
  filter.refuse(SCMP_SYS(setpgid));
}

/// Without an IPC namespace, System V's shared memory, semaphores and message queues and the named
/// message queues are the host's, which every program of the user shares: a command would read and
/// change theirs by key or number, whatever the files' rules say.
void refuse_host_ipc(CallFilter& filter) {
  for (const int call :
       {SCMP_SYS(shmget), SCMP_SYS(shmat), SCMP_SYS(shmctl), SCMP_SYS(shmdt), SCMP_SYS(semget),
        SCMP_SYS(semop), SCMP_SYS(semtimedop), SCMP_SYS(semctl), SCMP_SYS(msgget), SCMP_SYS(msgsnd),
        SCMP_SYS(msgrcv), SCMP_SYS(msgctl), SCMP_SYS(mq_open), SCMP_SYS(mq_unlink)}) {
    filter.refuse(call);
  }
}

/// Without a user namespace of its own, whose counts its first process lowers, a command takes
/// what the kernel counts for each user from the user's other programs: it could hold every user
/// namespace and every instance of inotify and fanotify that the user may have, and leave none to
/// them. Making a user namespace is refused (clone3 is hidden already, so the C library uses
/// clone); watching files answers as a kernel without it does, so that a program that can watch
/// by looking again, as `tail -f`, does so.
void refuse_user_counts(CallFilter& filter) {
  filter.refuse_when(SCMP_SYS(unshare), 0, CLONE_NEWUSER, CLONE_NEWUSER);
  filter.refuse_when(SCMP_SYS(clone), 0, CLONE_NEWUSER, CLONE_NEWUSER);
  for (const int call : {SCMP_SYS(inotify_init), SCMP_SYS(inotify_init1), SCMP_SYS(fanotify_init)})
    filter.hide(call);
}

/// Without namespaces, no read-only mount keeps the files outside the writable grants from a
/// change of their modes, owner, group or extended attributes (which hold access control lists),
/// and no right of Landlock covers those: the command's guard makes them in its place where they
/// are within the grants. Those that take their arguments in memory the filter cannot read answer
/// as a kernel without them.
void hand_over_metadata(CallFilter& filter) {
  for (int i = 0; i < MetadataCalls::COUNT; ++i) filter.notify(MetadataCalls::ALL[i]);
  // setxattrat(2) and removexattrat(2), the same on every architecture.
  for (const int call : {463, 466}) filter.hide(call);
}

/// The mounts are what keeps the files read-only, and none may be changed or made.
void refuse_mounting(CallFilter& filter) {
  for (const int call :
       {SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(mount_setattr), SCMP_SYS(move_mount),
        SCMP_SYS(open_tree), SCMP_SYS(fsopen), SCMP_SYS(fsmount), SCMP_SYS(fsconfig),
        SCMP_SYS(fspick), SCMP_SYS(pivot_root)}) {
    filter.refuse(call);
  }
}

}  // namespace

std::vector<sock_filter> call_filter(const Policy& policy, long version, bool contained,
                                     bool supervised) {
  CallFilter filter;
  refuse_mounting(filter);
  // Its operations would pass by this filter.
  filter.refuse(SCMP_SYS(io_uring_setup));
  // The kernel's keyrings belong to no namespace: the session's, which the command inherits, holds
  // the keys that the user's programs share (passwords of network shares, tickets), and links the
  // user's own.
  for (const int call : {SCMP_SYS(add_key), SCMP_SYS(keyctl), SCMP_SYS(request_key)})
    filter.refuse(call);
  // What a command starts stays in its session, where the time limit finds it.
  filter.refuse(SCMP_SYS(setsid));
  // Its arguments lie in memory, where the filter cannot read them: one of them starts a process
  // in any cgroup that the user owns, by a descriptor that Landlock lets any path be opened as,
  // outside the bounds of the command's own. clone(2) starts processes as well.
  filter.hide(SCMP_SYS(clone3));
  if (!policy.network) {
    filter.refuse(SCMP_SYS(socket));
    // One end of a pair of datagram sockets can send to any address.
    filter.refuse_when(SCMP_SYS(socketpair), 1, SOCK_DGRAM, SOCK_DGRAM);
  }
  // In namespaces of its own, every file outside the writable grants lies on a read-only mount,
  // which refuses truncation as it refuses writing.
  // Where the supervisor makes the changes, it refuses these itself.
  if (supervised) {
    hand_over_changes(filter);
  } else if (version < HAS_TRUNCATE && !contained) {
    refuse_truncation(filter);
  }
  // Without a PID namespace, a signal reaches any process of the user by number, and only the
  // sandbox, outside the filter, can tell whether it lies in the command's group. With one, no
  // signal leaves it.
  if (signals_need_judging(version, contained)) {
    for (const int call : SIGNAL_CALL_NUMBERS) filter.notify(call);
    filter.refuse(SCMP_SYS(pidfd_send_signal));
  }
  if (!contained) {
    refuse_leaving_group(filter);
    refuse_host_ipc(filter);
    refuse_user_counts(filter);
    hand_over_metadata(filter);
  }
  return filter.program();
}

long landlock_version() {
  const long running =
      checked(::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION),
              "Landlock");
  const std::string_view pretended = std::getenv("VELMAR_SANDBOX_LANDLOCK_ABI") ?: "";
  long version = 0;
  const auto read = std::from_chars(pretended.begin(), pretended.end(), version);
  ::unsetenv("VELMAR_SANDBOX_LANDLOCK_ABI");
  const bool usable = read.ec == std::errc() && read.ptr == pretended.end() && version >= 1;
  return usable ? std::min(running, version) : running;
}

bool signals_need_judging(long version, bool contained) {
  return !contained && version < HAS_SCOPES;
}

Confinement prepare_confinement(const Policy& policy, const std::vector<Grant>& grants,
                                long version, bool contained) {
  return {.files = files_ruleset(policy, grants, version),
          .calls = call_filter(policy, version, contained),
          .judged = !contained};
}

int apply_confinement(const Confinement& confinement) {
  checked(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "no_new_privs");
  checked(::syscall(SYS_landlock_restrict_self, confinement.files, 0), "Landlock");
  ::close(confinement.files);
  drop_capabilities();
  const sock_fprog program{static_cast<unsigned short>(confinement.calls.size()),
                           const_cast<sock_filter*>(confinement.calls.data())};
  // Calls to be judged come to a descriptor of their own.
  const auto listener =
      checked(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                        confinement.judged ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &program),
              "seccomp");
  return confinement.judged ? static_cast<int>(listener) : -1;
}

bool guards_truncation(long version) {
  return version >= HAS_TRUNCATE;
}

void confine_supervisor(int files) {
  checked(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "no_new_privs");
  checked(::syscall(SYS_landlock_restrict_self, files, 0), "Landlock");
  ::close(files);
  drop_capabilities();
}

int confine_self(const Policy& policy, const std::vector<Grant>& grants, long version,
                 bool contained) {
  return apply_confinement(prepare_confinement(policy, grants, version, contained));
}

}  // namespace velmar_desktop::sandbox
