#include "sandbox/program/namespaces.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/sched.h>
#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

namespace velmar_desktop::sandbox {
namespace {

constexpr char READY = 'R';
constexpr char FAILED = 'F';
/// Followed by why, up to the pipe's end.
constexpr char REFUSED = 'N';

/// What the command may make in its user namespace, of what the kernel counts for each user
/// across all of that user's namespaces. Inside a namespace of its own, every count is the
/// largest that an int holds, so one command could take all that the user has and leave none to
/// its other programs, and to the commands beside it, which could then not be confined. The
/// first process's own mount, IPC, network and PID namespaces count here too, and so does each
/// copy of a tree of mounts while the mounts are arranged, which is why that of mount namespaces
/// is lowered last. Of inotify instances Linux gives each user 128 unless told otherwise, of which
/// a desktop's programs hold dozens: the three commands that may run at once take a fifth of them.
constexpr std::pair<const char*, int> OWN_LIMITS[] = {
    {"/proc/sys/user/max_user_namespaces", 8},
    {"/proc/sys/user/max_pid_namespaces", 16},
    {"/proc/sys/user/max_ipc_namespaces", 16},
    {"/proc/sys/user/max_net_namespaces", 16},
    {"/proc/sys/user/max_uts_namespaces", 16},
    {"/proc/sys/user/max_cgroup_namespaces", 16},
    {"/proc/sys/user/max_time_namespaces", 16},
    {"/proc/sys/user/max_inotify_instances", 8},
    {"/proc/sys/user/max_inotify_watches", 2048},
    {"/proc/sys/user/max_fanotify_groups", 16},
    {"/proc/sys/user/max_fanotify_marks", 2048},
    {"/proc/sys/user/max_binfmt_misc_interpreters", 8},
    {"/proc/sys/user/max_mnt_namespaces", 16},
};

/// The counts of `OWN_LIMITS` in the user namespace of this process, which holds every right
/// there, open to be lowered. They are opened before this process has a mount namespace of its
/// own, so that what they hold open lies on the mounts of the namespace that it came from, and
/// does not keep its own from turning read-only. The kernel may lack some of them, and inside some
/// containers they lie on a read-only mount, where they stay as they are: the command still runs
/// in namespaces, which confine it better than Landlock alone would.
class OwnLimits {
 public:
  OwnLimits() {
    for (std::size_t at = 0; at < std::size(OWN_LIMITS); ++at) {
      files_[at] = ::open(OWN_LIMITS[at].first, O_WRONLY | O_CLOEXEC);
      if (files_[at] < 0 && errno != ENOENT && errno != EROFS) cause_ = errno;
    }
  }
  OwnLimits(const OwnLimits&) = delete;
  OwnLimits& operator=(const OwnLimits&) = delete;
  ~OwnLimits() { close(); }

  /// Lowers all counts but that of mount namespaces, or only that one. Sets errno and returns
  /// false when one that the kernel has cannot be lowered.
  bool lower(bool mounts) {
    for (std::size_t at = 0; at < std::size(OWN_LIMITS); ++at) {
      if (files_[at] < 0 || (at + 1 == std::size(OWN_LIMITS)) != mounts) continue;
      const auto text = std::to_string(OWN_LIMITS[at].second);
      if (::write(files_[at], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        cause_ = errno;
        break;
      }
    }
    errno = cause_;
    return cause_ == 0;
  }

  void close() {
    for (int& file : files_) {
      if (file >= 0) ::close(std::exchange(file, -1));
    }
  }

 private:
  std::array<int, std::size(OWN_LIMITS)> files_{};
  int cause_ = 0;
};

bool write_file(const char* path, const std::string& text) {
  const int file = ::open(path, O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(file);
  return written;
}

/// The user namespace of `process` (`self` or a number) has the user and group that made it, and
/// no others.
bool map_to_self(const std::string& process, uid_t user, gid_t group) {
  const auto to_self = [](unsigned id) {
    return std::to_string(id) + ' ' + std::to_string(id) + " 1\n";
  };
  const auto folder = "/proc/" + process;
  return write_file((folder + "/uid_map").c_str(), to_self(user)) &&
         write_file((folder + "/setgroups").c_str(), "deny") &&
         write_file((folder + "/gid_map").c_str(), to_self(group));
}

/// Why the kernel would not make a namespace of `kind`, as `cause` says.
std::string refusal(const char* kind, int cause) {
  if (cause == ENOSPC) return std::string("no ") + kind + " namespace is left to this user";
  return std::string("the kernel refused a ") + kind + " namespace: " + std::strerror(cause);
}

int flags_of(bool network) {
  return CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC | (network ? 0 : CLONE_NEWNET);
}

/// Moves all `size` bytes at `at` by `call`, read(2) or write(2), past interruptions and short
/// counts. False where the pipe ends or fails first.
template <typename Call, typename Byte>
bool move_all(Call call, int file, Byte* at, std::size_t size) {
  while (size > 0) {
    const auto count = call(file, at, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    at += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool read_all(int file, void* into, std::size_t size) {
  return move_all(::read, file, static_cast<char*>(into), size);
}

bool write_all(int file, const void* from, std::size_t size) {
  return move_all(::write, file, static_cast<const char*>(from), size);
}

/// Tells the caller on `to`, where it asked to be told, that the command ended as `status` and left
/// nothing running, and lets go of this process's standard streams: the caller's answer need not
/// wait for the namespaces' teardown, which follows the first process's end. This process then
/// still has to reap that one, and so no longer ends with the caller's thread that started it,
/// which may end meanwhile: the first process would be left to init.
void tell_end(int to, int status) {
  if (to < 0) return;
  ::prctl(PR_SET_PDEATHSIG, 0);
  ::signal(SIGPIPE, SIG_IGN);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(stream);
  write_all(to, &status, sizeof status);
  ::close(to);
}

int reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return W_EXITCODE(EX_OSERR, 0);
  }
  return status;
}

/// A network of its own with nothing in it, made on a thread of its own while the rest of the
/// namespaces is arranged: the kernel takes longer to make one than to do all the rest. The thread
/// then does the work that it is handed, beside the rest.
class EmptyNetwork {
 public:
  EmptyNetwork()
      : maker_([this] {
          made_ = make();
          given_.wait(NONE);
          if (given_.load() == GIVEN && work_) {
            try {
              work_();
            } catch (...) {
              failure_ = std::current_exception();
            }
          }
          done_.store(true);
          done_.notify_one();
        }) {}
  EmptyNetwork(const EmptyNetwork&) = delete;
  EmptyNetwork& operator=(const EmptyNetwork&) = delete;
  ~EmptyNetwork() {
    hand(CANCELLED);
    if (maker_.joinable()) maker_.join();
    if (made_ >= 0) ::close(made_);
  }

  /// Has the thread do `work` once it has made the network; may be empty.
  void also(std::function<void()> work) {
    work_ = std::move(work);
    hand(GIVEN);
  }

  /// Moves this thread into it once the other thread is done, which it need not wait to end.
  /// False when the kernel refuses it. Throws what the work that it was handed threw.
  bool enter() {
    done_.wait(false);
    if (failure_) std::rethrow_exception(failure_);
    if (made_ < 0) return ::unshare(CLONE_NEWNET) == 0;
    return ::setns(made_, CLONE_NEWNET) == 0;
  }

 private:
  static constexpr int NONE = 0;
  static constexpr int GIVEN = 1;
  static constexpr int CANCELLED = 2;

  static int make() {
    if (::unshare(CLONE_NEWNET) != 0) return -1;
    // Its handle comes from a socket made in it. A path in /proc would follow links there, which
    // takes a moment's right to write to that file system and makes the other thread's turning
    // the mounts read-only fail.
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return -1;
    const int made = ::ioctl(probe, SIOCGSKNS);
    ::close(probe);
    return made;
  }

  void hand(int state) {
    int none = NONE;
    if (given_.compare_exchange_strong(none, state)) given_.notify_one();
  }

  int made_ = -1;
  std::function<void()> work_;
  std::exception_ptr failure_;
  std::atomic<int> given_{NONE};
  std::atomic<bool> done_{false};
  std::thread maker_;
};

/// What work done outside made, or why it could not be done.
using Made = std::expected<std::string, std::string>;

Made made_by(const std::function<std::string()>& work) {
  try {
    return work ? work() : std::string();
  } catch (const std::exception& error) {
    return std::unexpected(error.what());
  }
}

/// `made` as its size and its bytes. Nothing when the work failed, which fails the first
/// process, and false.
bool send_made(const Made& made, int to) {
  if (!made) {
    std::fprintf(stderr, "velmar-sandbox: cannot confine the command: %s\n", made.error().c_str());
    return false;
  }
  const std::uint64_t size = made->size();
  return write_all(to, &size, sizeof size) && write_all(to, made->data(), made->size());
}

/// Works out the plan and then what else is done outside, and sends each to the first process as
/// soon as it is made. On a thread of its own, while this one waits: a new process starts on the
/// processor of the one that made it, and waits there until that one sleeps.
void send_plan(const Namespaced& command, int to) {
  const auto send_both = [&] {
    if (send_made(made_by(command.plan), to)) send_made(made_by(command.outside), to);
  };
  try {
    std::jthread(send_both).join();
  } catch (const std::system_error&) {
    // Out of threads, this one does it.
    send_both();
  }
}

std::optional<std::string> read_plan(int file) {
  std::uint64_t size = 0;
  if (!read_all(file, &size, sizeof size)) return std::nullopt;
  std::string made(size, '\0');
  if (!read_all(file, made.data(), made.size())) return std::nullopt;
  return made;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
constexpr bool SANITIZED = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool SANITIZED = false;
#endif

[[noreturn]] int become_command(void* command) {
  static_cast<const Namespaced*>(command)->run();
  ::_exit(EX_OSERR);
}

/// Starts the command without a copy of this process's memory, which it shares until it runs its
/// program while this process waits, as posix_spawn(3) starts one: copying it takes longer than
/// all that the command does before.
pid_t start_command(const Namespaced& command) {
  // The sanitizers follow no process that runs on a stack of its own in memory that it shares.
  if (SANITIZED || command.forks) {
    const pid_t child = ::fork();
    if (child == 0) become_command(const_cast<Namespaced*>(&command));
    return child;
  }
  // Only the pages that it touches are ever made, and none has to be unmapped again, which would
  // wait for every processor that ran this memory: the first process starts one command.
  constexpr std::size_t STACK_BYTES = 4 << 20;
  alignas(64) static char stack[STACK_BYTES];
  return ::clone(become_command, stack + STACK_BYTES, CLONE_VM | CLONE_VFORK | SIGCHLD,
                 const_cast<Namespaced*>(&command));
}

/// How the command ended, as the first process tells its parent.
struct Ending {
  int status;
  /// Whether nothing that the command started is left.
  bool alone;
};

/// Waits for the command, reaping the orphans that come to this process meanwhile.
int wait_for_command(pid_t command) {
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, __WALL);
    if (ended == command) return status;
    if (ended < 0 && errno != EINTR) ::_exit(EX_OSERR);
  }
}

/// Ends and reaps whatever the command left running in the namespace, all of which descends from
/// this process. True once nothing is left.
bool end_the_rest() {
  bool killed = false;
  while (true) {
    const pid_t ended = ::waitpid(-1, nullptr, __WALL | (killed ? 0 : WNOHANG));
    if (ended < 0 && errno == ECHILD) return true;
    if (ended < 0 && errno != EINTR) return false;
    // Mostly nothing is left, and then the pass of kill(2) over all of the system's processes is
    // saved. Once it has passed, no process of the namespace can start another.
    if (ended == 0) {
      ::kill(-1, SIGKILL);
      killed = true;
    }
  }
}

std::string cannot_bound(int cause) {
  return std::string("the counts of its user namespace cannot be bounded: ") + std::strerror(cause);
}

/// Tells the parent on `report` that the kernel refused the namespaces, and why, and ends.
[[noreturn]] void refused(int report, const std::string& why) {
  const std::string told = REFUSED + why;
  write_all(report, told.data(), told.size());
  ::_exit(EX_OSERR);
}

/// The namespace's first process: it waits for the command, reaping the orphans that come to it
/// meanwhile, then ends all that is left, so that it can tell the command's end before its own,
/// after which the kernel tears the namespaces down. It maps `user` and `group` to themselves, and
/// what its parent works out comes on `from_outside`, whose end tells that the parent has ended.
[[noreturn]] void be_first(const Namespaced& command, int report, int from_outside, uid_t user,
                           gid_t group) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Nothing in the namespaces may tell the caller that the command has ended.
  if (command.report >= 0) ::close(command.report);
  // Made here rather than by clone(2), which then returns sooner to the parent, whose plan this
  // process waits for: copying the mounts takes as long as the rest of the clone.
  OwnLimits limits;
  if (::unshare(CLONE_NEWNS) != 0) refused(report, refusal("mount", errno));
  if (::unshare(CLONE_NEWIPC) != 0) refused(report, refusal("IPC", errno));
  std::optional<EmptyNetwork> network;
  try {
    if (!command.network) {
      network.emplace();
      // Its thread, too, often waits on this processor until this process sleeps.
      ::sched_yield();
    }
    // Where a security module lets namespaces be made but gives no rights in them, the first
    // mount fails: the kernel refuses them as surely as when it refuses to make them.
    if (!map_to_self("self", user, group))
      refused(report, std::string("the kernel refused to map the user: ") + std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refused(report, std::string("the kernel gave no right to mount in its namespaces: ") +
                          std::strerror(errno));
    }
    // While the parent still works out the plan.
    if (!limits.lower(false)) refused(report, cannot_bound(errno));
    const auto planned = read_plan(from_outside);
    if (!planned) throw std::runtime_error("no word from outside the namespaces");
    if (command.take_plan) command.take_plan(*planned);
    if (network) network->also(command.beside);
    command.prepare();
    // The copies of the trees of mounts are gone by now.
    if (!limits.lower(true)) refused(report, cannot_bound(errno));
    limits.close();
    if (!network && command.beside) command.beside();
    // A kernel that refuses the network namespace refuses them all, as when clone(2) is refused.
    if (network && !network->enter()) refused(report, refusal("network", errno));
    // Sent by then, as a rule.
    const auto outside = read_plan(from_outside);
    if (!outside) throw std::runtime_error("no word from outside the namespaces");
    if (command.take) command.take(*outside);
  } catch (const std::exception& error) {
    // Namespaces that were half arranged must not pass for refused ones.
    const bool told = ::write(report, &FAILED, 1) == 1;
    not_confined(error.what(), told ? EX_UNAVAILABLE : EX_SOFTWARE);
  }
  // Nothing in here may look into it, which holds every right over the namespaces.
  ::prctl(PR_SET_DUMPABLE, 0);

  // A fork would take along the thread that made the network, which the sanitizers see as lost,
  // and a lock that it held.
  if (SANITIZED || command.forks) network.reset();
  const pid_t child = start_command(command);
  network.reset();
  if (child < 0) ::_exit(EX_OSERR);
  if (::write(report, &READY, 1) != 1) ::_exit(EX_OSERR);
  Ending ending{};
  ending.status = wait_for_command(child);
  ending.alone = end_the_rest();
  // The caller's answer waits for the end of the command's output, of which no process now holds
  // a copy but this one and its parent.
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(stream);
  const bool told = ::write(report, &ending, sizeof ending) == sizeof ending;
  ::_exit(told ? 0 : EX_OSERR);
}

/// As fork(2), into namespaces by `flags`, and in the command's cgroup from the start: moving a
/// process into a cgroup waits for the kernel's grace period of RCU.
long clone_first(unsigned long flags, const Namespaced& command, bool& moved_here) {
  if (command.cgroup >= 0) {
    clone_args in_cgroup{};
    in_cgroup.flags = flags | CLONE_INTO_CGROUP;
    in_cgroup.exit_signal = SIGCHLD;
    in_cgroup.cgroup = static_cast<std::uint64_t>(command.cgroup);
    const long child = ::syscall(SYS_clone3, &in_cgroup, sizeof in_cgroup);
    // Before Linux 5.7 the kernel does not know the call or the flag.
    if (child >= 0 || (errno != ENOSYS && errno != E2BIG && errno != EINVAL)) return child;
    if (!command.move_into_cgroup()) return -1;
    moved_here = true;
  }
  return ::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
}

/// Whether a namespace of its own that the kernel refused with `cause` was refused for want of a
/// user namespace rather than a PID namespace: both are counted, and made in one call. Asked only
/// when they were refused, by trying a user namespace alone.
bool lacks_user_namespace(int cause) {
  if (cause != ENOSPC) return true;
  const long trial =
      ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (trial == 0) ::_exit(0);
  if (trial < 0) return true;
  reap(static_cast<pid_t>(trial));
  return false;
}

}  // namespace

void not_confined(const std::string& why, int status) {
  std::fprintf(stderr, "%s%s\n", NOT_CONFINED, why.c_str());
  ::_exit(status);
}

int refuse(int status, const std::string& reason) {
  std::fprintf(stderr, "velmar-sandbox: %s\n", reason.c_str());
  return status;
}

void end_as(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);
}

bool namespaces_wanted() {
  const std::string_view setting = std::getenv("VELMAR_SANDBOX_NAMESPACES") ?: "";
  ::unsetenv("VELMAR_SANDBOX_NAMESPACES");
  return setting != "0";
}

pid_t fork_into_namespaces(bool network) {
  const auto user = ::getuid();
  const auto group = ::getgid();
  // A child that fork(2) makes may have threads again before it could call unshare(2), which then
  // refuses a user namespace: a sanitizer's runtime starts one there. clone(2) makes the child in
  // the namespaces at once.
  const long child =
      ::syscall(SYS_clone, flags_of(network) | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (child == 0 && !map_to_self("self", user, group)) ::_exit(EX_OSERR);
  return static_cast<pid_t>(child);
}

std::string run_in_namespaces(const Namespaced& command) {
  int report[2];
  int plans[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
  if (::pipe2(plans, O_CLOEXEC) != 0) {
    const int cause = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::string("no pipe: ") + std::strerror(cause);
  }
  const auto user = ::getuid();
  const auto group = ::getgid();
  // The mount, IPC and network namespaces come later, from the first process itself.
  bool in_cgroup = false;
  const long first = clone_first(CLONE_NEWUSER | CLONE_NEWPID, command, in_cgroup);
  const int cause = errno;
  if (first == 0) {
    ::close(report[0]);
    ::close(plans[1]);
    be_first(command, report[1], plans[0], user, group);
  }
  ::close(report[1]);
  ::close(plans[0]);
  // While the first process begins its work. Without word from here, it ends. It may have ended
  // already, as where a security module refuses its mounts, and the end of its pipe must not end
  // this process, which then runs the command without namespaces.
  struct sigaction ignore{};
  struct sigaction kept{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &kept);
  if (first > 0) send_plan(command, plans[1]);
  ::close(plans[1]);
  ::sigaction(SIGPIPE, &kept, nullptr);

  char ready = 0;
  if (first > 0 && read_all(report[0], &ready, 1) && ready == FAILED)
    end_as(reap(static_cast<pid_t>(first)));
  if (first > 0 && ready == READY) {
    ::prctl(PR_SET_DUMPABLE, 0);
    Ending ending{};
    const bool told = read_all(report[0], &ending, sizeof ending);
    // Once told, the caller kills what is left in the command's cgroup: where this process is in
    // it too, the first process would be left to init.
    if (told && ending.alone && !in_cgroup) tell_end(command.report, ending.status);
    const int first_status = reap(static_cast<pid_t>(first));
    end_as(told ? ending.status : first_status);
  }
  std::string why;
  if (first < 0) {
    why = refusal(lacks_user_namespace(cause) ? "user" : "PID", cause);
  } else if (ready == REFUSED) {
    char rest[256];
    for (ssize_t count; (count = ::read(report[0], rest, sizeof rest)) != 0;) {
      if (count > 0) why.append(rest, static_cast<std::size_t>(count));
      if (count < 0 && errno != EINTR) break;
    }
  }
  if (why.empty()) why = "the kernel refused its namespaces";
  if (first > 0) reap(static_cast<pid_t>(first));
  ::close(report[0]);
  return why;
}

}  // namespace velmar_desktop::sandbox
