/// velmar-sandbox -p <profile> [--fall-back] [--cgroup <folder>]
///                [--overlay <folder> <upper> <work>] [--tmp <folder>]
///                [--supervise <descriptor> <workspace> <profile>] [--report <descriptor>]
///                <program> [argument...]
/// Runs the program confined as the profile says, in namespaces of its own, and ends as it ended.
/// Where they cannot be made, it runs nothing and says why in one line that begins
/// "velmar-sandbox: not confined: ", ending with EX_UNAVAILABLE; with --fall-back, for a system
/// that refuses namespaces, it runs the program under Landlock and the filter of calls alone. With
/// --cgroup, all that it starts starts in that cgroup, whose bounds then hold for it. With
/// --overlay, the program's changes to the folder land in the upper folder instead, except those to
/// its .velmar/. With --tmp, it sees the folder's tmp/ and var-tmp/ (made when missing) as /tmp and
/// /var/tmp, and the first as its TMPDIR, where it has namespaces. With --supervise, where it runs
/// without namespaces, the program sees the workspace (a folder free of links) as the second
/// profile, a stricter one, says, and this process makes each of its changes to the workspace's
/// files but for its .velmar/ in its place, once the core, asked on the descriptor (a socket), has
/// backed up what they change; the program inherits the descriptor only where the environment's
/// VELMAR_FILE_HISTORY_REQUESTS names it. With --report, where it has
/// namespaces, it writes the program's wait status to the descriptor (the four bytes of an int) as
/// soon as nothing that the program started runs, and closes its standard streams then, before it
/// ends; the program does not inherit the descriptor.
///
/// velmar-sandbox --probe [<folder>]
/// Prints in one line of JSON whether commands run in namespaces of their own, whether an overlay
/// with its upper layer in the folder (by default the temporary one) works there, and the Landlock
/// version.

#include <algorithm>
#include <array>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include "sandbox/program/confine.h"
#include "sandbox/program/grants.h"
#include "sandbox/program/judged.h"
#include "sandbox/program/mounts.h"
#include "sandbox/program/namespaces.h"
#include "sandbox/program/paths.h"

namespace {

using namespace velmar_desktop::sandbox;
namespace fs = std::filesystem;

/// Threads count as processes. Enough for a pool of workers on every core, too few to take the
/// desktop down.
constexpr rlim_t MAX_PROCESSES = 512;
/// Of address space, per process. Python with its numerical packages reserves more than 2 GiB on a
/// machine with many cores, and one process may take at most half of the memory beyond this.
constexpr rlim_t MIN_ADDRESS_SPACE = rlim_t{4} << 30;
/// What the kernel counts for each user across all of the user's namespaces, and compares with the
/// limit of the process that asks: a command that held all that the user may have would leave the
/// user's other programs none, and the commands beside it neither. It may hold a quarter of each at
/// most, and no more than these, whether it counts apart in a user namespace of its own or with the
/// user's other programs.
struct Share {
  int resource;
  rlim_t most;
};
constexpr Share SHARES[] = {
    // Signals that wait to be taken, without which no timer can be made: far more than a command
    // queues.
    {RLIMIT_SIGPENDING, 1024},
    // Memory locked in place, which System V shared memory that is locked counts for the user as a
    // whole and mlock(2) for each process: as much as every process had before Linux 5.16, enough
    // for the secure memory of the programs that keep keys.
    {RLIMIT_MEMLOCK, rlim_t{64} << 10},
    // The bytes of named message queues: two queues of the kernel's default size.
    {RLIMIT_MSGQUEUE, rlim_t{200} << 10},
};
/// Since when a PID namespace has a largest number of its own, so that writing it bounds the
/// processes of the root user, whom the process limit does not hold.
constexpr int OWN_PID_MAX[] = {6, 14};

/// Where it has namespaces, the command's own /dev/shm, which it reads and writes.
const std::vector<Grant> OWN_SHARED_MEMORY = {{Access::Read, SHARED_MEMORY},
                                              {Access::Write, SHARED_MEMORY}};

/// The core's process id, which it passes when it starts this program.
constexpr const char* PARENT_VARIABLE = "VELMAR_SANDBOX_PARENT";

/// Ends this process when the thread that started it ends, however it ends, and at once when the
/// core that passed its process id has ended already: a command that its core can no longer time
/// or stop must not go on. The death signal survives the exec of the command, which gains no
/// rights by it.
void end_with_parent() {
  const char* passed = std::getenv(PARENT_VARIABLE);
  const pid_t parent = passed != nullptr ? static_cast<pid_t>(std::strtol(passed, nullptr, 10)) : 0;
  ::unsetenv(PARENT_VARIABLE);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(refuse(EX_OSERR, "cannot tie to the core"));
  if (parent > 0 && ::getppid() != parent) ::_exit(EX_OSERR);
}

void end_group(int /*signal*/) {
  ::kill(0, SIGKILL);
  ::_exit(EX_OSERR);
}

/// Where there are no namespaces, all that the command starts stays in its process group, and
/// this process stays beside the command: when the core ends, it ends that group, itself too.
void end_group_with_parent() {
  const pid_t parent = ::getppid();
  struct sigaction ending{};
  ending.sa_handler = end_group;
  sigfillset(&ending.sa_mask);
  ::sigaction(SIGTERM, &ending, nullptr);
  // Until this, the core's end kills this process alone.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(EX_OSERR);
}

bool set_limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  return ::setrlimit(resource, &limit) == 0;
}

void limit_memory() {
  const auto memory =
      static_cast<rlim_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  rlimit current{};
  ::getrlimit(RLIMIT_AS, &current);
  const auto wanted = std::max(MIN_ADDRESS_SPACE, memory / 2);
  if (current.rlim_max == RLIM_INFINITY || current.rlim_max > wanted) set_limit(RLIMIT_AS, wanted);
}

bool kernel_has_own_pid_max() {
  utsname system{};
  int major = 0;
  int minor = 0;
  return ::uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
         (major > OWN_PID_MAX[0] || (major == OWN_PID_MAX[0] && minor >= OWN_PID_MAX[1]));
}

/// Whether root's processes are bounded by the largest process number of the namespace, written in
/// its own /proc.
bool pid_max_bounds_root() {
  return ::getuid() == 0 && kernel_has_own_pid_max();
}

/// In the namespace's own /proc. The process limit counts only the namespace's processes, but
/// holds for every user but root.
void limit_processes(bool own_proc) {
  set_limit(RLIMIT_NPROC, MAX_PROCESSES);
  if (!own_proc || !pid_max_bounds_root()) return;
  if (FILE* file = std::fopen("/proc/sys/kernel/pid_max", "we")) {
    std::fprintf(file, "%lu\n", MAX_PROCESSES + 1);
    std::fclose(file);
  }
}

/// Mounts the namespace's own /proc, read-only from the start unless root's bound is written there
/// first, and bounds the command's processes.
void mount_proc_and_limit_processes() {
  const bool writes_bound = pid_max_bounds_root();
  limit_processes(mount_own_proc(!writes_bound));
  if (writes_bound) seal("/proc");
}

/// Whether the namespace's mounts stand between `path` and what it names: within the overlay, the
/// command's own temporary folders and /proc, whose paths are real as the grants' are, the folders
/// that they hide, and the writable grants, each bound at its own path. A file system that gives a
/// file another inode on each lookup, as a shared folder of a virtual machine may, then names it by
/// another than the one that the command finds there.
bool changed_by_mounts(const fs::path& path, const Policy& policy, const std::vector<Grant>& grants,
                       const std::optional<Overlay>& overlay, bool own_temporary) {
  const auto within = [&](const fs::path& folder) { return is_within(path, folder); };
  return (overlay && within(overlay->folder.lexically_normal())) || within("/proc") ||
         (own_temporary && (within("/tmp") || within("/var/tmp"))) ||
         std::ranges::any_of(policy.rules,
                             [&](const Rule& rule) {
                               return !rule.allow && rule.access == Access::Read &&
                                      within(rule.path);
                             }) ||
         std::ranges::any_of(grants, [&](const Grant& grant) {
           return grant.access == Access::Write && within(grant.path);
         });
}

/// Lets the command, under each of `rulesets` that is made, make, open and remove the named message
/// queues of its own IPC namespace, and no others. Where the kernel cannot show them, every queue
/// stays refused. Their root stays open until the first process ends, which the command does not
/// inherit: the last close of a mount waits for the kernel's grace period of RCU, longer than all
/// the rest of this.
void grant_own_message_queues(std::initializer_list<int> rulesets, const Policy& policy,
                              long version) {
  const int queues = own_message_queues();
  for (const int files : rulesets) {
    if (queues >= 0 && files >= 0) add_own_folder_rule(files, policy, queues, version);
  }
}

/// A filter of calls as bytes, to be handed to another process.
std::string as_bytes(const std::vector<sock_filter>& calls) {
  std::string bytes(calls.size() * sizeof(sock_filter), '\0');
  std::memcpy(bytes.data(), calls.data(), bytes.size());
  return bytes;
}

std::vector<sock_filter> from_bytes(std::string_view bytes) {
  std::vector<sock_filter> calls(bytes.size() / sizeof(sock_filter));
  std::memcpy(calls.data(), bytes.data(), calls.size() * sizeof(sock_filter));
  return calls;
}

void apply_or_end(const Confinement& confinement) {
  try {
    apply_confinement(confinement);
  } catch (const std::system_error& error) {
    not_confined(error.what());
  }
}

/// Lowers the limits of `SHARES` for the command and all that it starts.
void limit_shares() {
  for (const auto& [resource, most] : SHARES) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0) continue;
    const auto wanted = std::min(most, current.rlim_cur / 4);
    if (current.rlim_max == RLIM_INFINITY || current.rlim_max > wanted) set_limit(resource, wanted);
  }
}

[[noreturn]] void run(char** program) {
  limit_memory();
  limit_shares();
  ::execvp(program[0], program);
  const std::string cause = std::strerror(errno);
  ::_exit(refuse(EX_OSERR, program[0] + (": " + cause)));
}

/// The processes and threads that the user runs now, as the kernel counts them against the
/// process limit. A process's folder in /proc belongs to its user, and its task folder holds a
/// folder for each of its threads.
rlim_t tasks_of_user(uid_t user) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  rlim_t tasks = 0;
  while (const dirent* entry = ::readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string tasks_folder = std::string(entry->d_name) + "/task";
    struct stat process{};
    struct stat threads{};
    if (::fstatat(::dirfd(processes), entry->d_name, &process, 0) == 0 && process.st_uid == user &&
        ::fstatat(::dirfd(processes), tasks_folder.c_str(), &threads, 0) == 0) {
      tasks += threads.st_nlink > 2 ? threads.st_nlink - 2 : 1;
    }
  }
  ::closedir(processes);
  return tasks;
}

/// Without a user namespace, the process limit counts all of the user's processes, so it leaves
/// room for as many more as a namespace would hold. Root's is not enforced.
void limit_user_processes() {
  const auto user = ::getuid();
  rlimit current{};
  ::getrlimit(RLIMIT_NPROC, &current);
  if (user == 0) return;
  const auto wanted = tasks_of_user(user) + MAX_PROCESSES;
  if (current.rlim_max == RLIM_INFINITY || current.rlim_max > wanted)
    set_limit(RLIMIT_NPROC, wanted);
}

bool namespaces_work() {
  const pid_t trial = ::fork();
  if (trial == 0) {
    run_in_namespaces({.network = false,
                       .prepare = [] { arrange_mounts(Plan{}, std::nullopt); },
                       .run = [] { ::_exit(0); }});
    ::_exit(1);
  }
  int status = 1;
  while (trial > 0 && ::waitpid(trial, &status, 0) < 0 && errno == EINTR) {
  }
  return trial > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Moves this process into the cgroup, which the kernel makes wait for a grace period of RCU.
bool move_into_cgroup(const char* folder) {
  const std::string processes = std::string(folder) + "/cgroup.procs";
  const int file = ::open(processes.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool joined = ::write(file, "0", 1) == 1;
  const int cause = errno;
  ::close(file);
  errno = cause;
  return joined;
}

/// Where there are no namespaces: before anything starts, so that nothing of the command runs a
/// moment outside the cgroup. This process goes on as a child that the kernel starts in the
/// cgroup, which costs no wait, and itself waits for that child and ends as it ended. Where the
/// kernel cannot start a process in a cgroup (before Linux 5.7), this process moves into it.
bool join_cgroup(int cgroup, const char* folder) {
  const pid_t parent = ::getpid();
  clone_args in_cgroup{};
  in_cgroup.flags = CLONE_INTO_CGROUP;
  in_cgroup.exit_signal = SIGCHLD;
  in_cgroup.cgroup = static_cast<std::uint64_t>(cgroup);
  const long child = ::syscall(SYS_clone3, &in_cgroup, sizeof in_cgroup);
  if (child == 0) {
    // Nothing of the command may outlive this process, which the core waits for.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(EX_OSERR);
    return true;
  }
  if (child > 0) {
    // As the waiter of the namespaces: what the command starts cannot trace it.
    ::prctl(PR_SET_DUMPABLE, 0);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(child), &status, 0) < 0) {
      if (errno != EINTR) ::_exit(EX_OSERR);
    }
    end_as(status);
  }
  if (errno != ENOSYS && errno != E2BIG && errno != EINVAL) return false;
  return move_into_cgroup(folder);
}

/// The value of the environment variable `name`, if it is set.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

/// Sets the environment variable `name` to `value`, or unsets it for none.
void set_environment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

int probe(const char* folder) {
  long version = 0;
  try {
    version = landlock_version();
  } catch (const std::system_error&) {
  }
  const bool contained = namespaces_wanted() && namespaces_work();
  const char* temporary = std::getenv("TMPDIR") ?: "/tmp";
  const bool overlay = contained && overlay_works_in(folder != nullptr ? folder : temporary);
  std::printf("{\"namespaces\":%s,\"overlay\":%s,\"landlock\":%ld,\"own_pid_max\":%s}\n",
              contained ? "true" : "false", overlay ? "true" : "false", version,
              kernel_has_own_pid_max() ? "true" : "false");
  return EX_OK;
}

/// The descriptor of `--report <descriptor>` where `argv[program]` is that option, which it then
/// passes, kept from the command; -1 where it is not given, or not open, which is told nothing.
/// Ends this process where the option names no descriptor beyond the standard streams.
int report_option(int argc, char** argv, int& program) {
  if (std::strcmp(argv[program], "--report") != 0) return -1;
  char* end = nullptr;
  const long descriptor = argc < program + 3 ? -1 : std::strtol(argv[program + 1], &end, 10);
  if (descriptor <= STDERR_FILENO || descriptor > INT_MAX || *end != '\0')
    ::_exit(refuse(EX_USAGE, "--report needs a descriptor beyond the standard streams"));
  program += 2;
  return ::fcntl(static_cast<int>(descriptor), F_SETFD, FD_CLOEXEC) == 0
             ? static_cast<int>(descriptor)
             : -1;
}

/// What follows the profile on the command line.
struct Options {
  /// Whether the program may run without namespaces where the kernel refuses them.
  bool fall_back = false;
  const char* cgroup_folder = nullptr;
  /// The cgroup's folder, open, or -1.
  int cgroup = -1;
  std::optional<Overlay> overlay;
  std::optional<std::filesystem::path> temporary;
  std::optional<Supervision> supervision;
  int report = -1;
  /// Where the program and its arguments begin.
  int program = 3;
};

/// Reads the options after the profile, in their order. Ends this process when one is wrong.
Options read_options(int argc, char** argv) {
  Options options;
  int& program = options.program;
  if (std::strcmp(argv[program], "--fall-back") == 0) {
    if (argc < program + 2) ::_exit(refuse(EX_USAGE, "--fall-back needs a program"));
    options.fall_back = true;
    ++program;
  }
  if (std::strcmp(argv[program], "--cgroup") == 0) {
    if (argc < program + 3) ::_exit(refuse(EX_USAGE, "--cgroup needs a folder"));
    options.cgroup_folder = argv[program + 1];
    options.cgroup = ::open(options.cgroup_folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (options.cgroup < 0)
      ::_exit(refuse(EX_OSERR, std::string("cannot join the cgroup: ") + std::strerror(errno)));
    program += 2;
  }
  if (std::strcmp(argv[program], "--overlay") == 0) {
    if (argc < program + 5)
      ::_exit(refuse(EX_USAGE, "--overlay needs a folder, an upper and a work folder"));
    options.overlay = Overlay{argv[program + 1], argv[program + 2], argv[program + 3]};
    program += 4;
  }
  if (std::strcmp(argv[program], "--tmp") == 0) {
    if (argc < program + 3) ::_exit(refuse(EX_USAGE, "--tmp needs a folder"));
    options.temporary = argv[program + 1];
    program += 2;
  }
  if (std::strcmp(argv[program], "--supervise") == 0) {
    if (argc < program + 5)
      ::_exit(refuse(EX_USAGE, "--supervise needs a descriptor, a workspace and a profile"));
    char* end = nullptr;
    const long requests = std::strtol(argv[program + 1], &end, 10);
    if (requests <= STDERR_FILENO || requests > INT_MAX || *end != '\0')
      ::_exit(refuse(EX_USAGE, "--supervise needs a descriptor beyond the standard streams"));
    auto policy = parse_profile(argv[program + 3]);
    if (!policy) ::_exit(refuse(EX_DATAERR, policy.error()));
    Supervision supervision{static_cast<int>(requests), argv[program + 2], std::move(*policy)};
    // The command keeps it only where its environment names it; this process keeps its own.
    const char* named = std::getenv("VELMAR_FILE_HISTORY_REQUESTS");
    if (named == nullptr || std::string_view(named) != argv[program + 1]) {
      ::fcntl(supervision.requests, F_SETFD, FD_CLOEXEC);
    } else {
      supervision.requests = ::fcntl(supervision.requests, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    }
    options.supervision = std::move(supervision);
    program += 4;
  }
  options.report = report_option(argc, argv, program);
  return options;
}

/// What the command is run with.
struct Setup {
  const Policy& policy;
  const Options& options;
  long version;
  char** program;
  /// What the command's TMPDIR names.
  std::optional<std::string> temporary;
};

/// Runs the command in namespaces of its own, as `run_in_namespaces` does, with what `finder`
/// works out put in `plan`; returns why the kernel refused them.
std::string run_contained(const Setup& setup, Finder& finder, std::optional<Plan>& plan) {
  const auto& [policy, options, version, program, planned_temporary] = setup;
  const auto& [fall_back, cgroup_folder, cgroup, overlay, temporary, supervision, report, start] =
      options;
  // Made in the first process, while the kernel makes the network. The command's process shares
  // its memory and takes it as it is, allocating nothing.
  Confinement confinement{.judged = signals_need_judging(version, true)};
  // Where the command's changes to the workspace are made for it: its own rules, stricter, and
  // their grants. This process's are then those of the process that makes them.
  Confinement supervised{.judged = true};
  std::optional<std::vector<Grant>> reading;
  // Those of the paths that the mounts change, or of the others, which can be made meanwhile.
  const auto add_rules_of = [&](bool changed) {
    const auto which = [&](const fs::path& path) {
      return changed_by_mounts(path, policy, plan->grants, overlay, temporary.has_value()) ==
             changed;
    };
    add_rules(confinement.files, policy, plan->grants, version, which);
    if (reading) add_rules(supervised.files, supervision->policy, *reading, version, which);
  };
  return run_in_namespaces(
      {.network = policy.network,
       .cgroup = cgroup,
       .move_into_cgroup = [&] { return move_into_cgroup(cgroup_folder); },
       .plan =
           [&] {
             plan = plan_of(finder, policy, planned_temporary, temporary.has_value());
             if (!supervision) return as_bytes(*plan);
             // The command's own grants follow, after the length of this process's.
             const auto own = as_bytes(*plan);
             const auto length = own.size();
             return std::string(reinterpret_cast<const char*>(&length), sizeof length) + own +
                    as_bytes(plan_of(finder, supervision->policy, planned_temporary,
                                     temporary.has_value()));
           },
       .take_plan =
           [&](std::string_view made) {
             std::size_t length = made.size();
             if (supervision && made.size() >= sizeof length) {
               std::memcpy(&length, made.data(), sizeof length);
               made.remove_prefix(sizeof length);
               if (length > made.size()) throw std::runtime_error("a plan cut short");
               reading = plan_from(made.substr(length)).grants;
               supervised.files = new_ruleset(supervision->policy, version);
             }
             plan = plan_from(made.substr(0, length));
             confinement.files = new_ruleset(policy, version);
           },
       .outside =
           [&] { return as_bytes(call_filter(policy, version, true, supervision.has_value())); },
       .take = [&](std::string_view made) { confinement.calls = from_bytes(made); },
       .beside = [&] { add_rules_of(false); },
       .prepare =
           [&] {
             arrange_mounts(*plan, overlay, temporary);
             mount_own_shared_memory();
             mount_proc_and_limit_processes();
             add_rules_of(true);
             for (const int files : {confinement.files, supervised.files}) {
               if (files >= 0)
                 add_rules(files, policy, OWN_SHARED_MEMORY, version,
                           [](const fs::path&) { return true; });
             }
             grant_own_message_queues({confinement.files, supervised.files}, policy, version);
           },
       .run =
           [&] {
             if (supervision) {
               supervised.calls = confinement.calls;
               // The workspace is writable where it is mounted, and only Landlock keeps a
               // truncation of its files that goes on from happening.
               supervise(confinement.files, supervised, *supervision, guards_truncation(version));
             } else {
               apply_or_end(confinement);
             }
             run(program);
           },
       .forks = supervision.has_value(),
       .report = report});
}

}  // namespace

int main(int argc, char** argv) {
  end_with_parent();
  if (argc >= 2 && std::strcmp(argv[1], "--probe") == 0 && argc <= 3) return probe(argv[2]);
  if (argc < 4 || std::strcmp(argv[1], "-p") != 0) {
    return refuse(EX_USAGE,
                  "usage: -p <profile> [--fall-back] [--cgroup <folder>]"
                  " [--overlay <folder> <upper> <work>]"
                  " [--tmp <folder>] [--supervise <descriptor> <workspace> <profile>]"
                  " [--report <descriptor>] <program> [argument...]"
                  " | --probe [<folder>]");
  }
  const auto policy = parse_profile(argv[2]);
  if (!policy) return refuse(EX_DATAERR, policy.error());
  const auto options = read_options(argc, argv);
  const auto& [fall_back, cgroup_folder, cgroup, overlay, temporary, supervision, report, program] =
      options;

  long version = 0;
  try {
    version = landlock_version();
  } catch (const std::system_error& error) {
    not_confined(error.what());
  }
  // Worked out once, for the mounts and for Landlock alike: outside, on a thread of its own, while
  // the first process of the namespaces begins.
  Finder finder;
  std::optional<Plan> plan;
  // In namespaces, the command's temporary folders are its own, and grants name them as /tmp.
  const auto host_temporary = environment("TMPDIR");
  if (temporary) ::setenv("TMPDIR", "/tmp", 1);
  const auto planned_temporary = temporary ? std::optional<std::string>("/tmp") : host_temporary;
  if (namespaces_wanted()) {
    const auto refused = run_contained(
        {*policy, options, version, argv + options.program, planned_temporary}, finder, plan);
    // The namespaces were there when the core asked, and something has taken them since: the
    // command would run without what the core counts on, its backups too.
    if (!fall_back) not_confined(refused);
  }
  // Where the kernel refuses namespaces, Landlock and the filter of calls confine it alone, and
  // the temporary folders are the host's.
  set_environment("TMPDIR", host_temporary);
  if (cgroup >= 0 && !join_cgroup(cgroup, cgroup_folder))
    return refuse(EX_OSERR, std::string("cannot join the cgroup: ") + std::strerror(errno));
  // What was worked out for the namespaces holds here too, unless it gave the command temporary
  // folders of its own; even then, its paths need not be looked up again.
  const auto grants =
      plan && !temporary ? std::move(plan->grants) : grants_of(finder, *policy, host_temporary);
  limit_user_processes();
  end_group_with_parent();
  // A process beside the command judges its signals and guards the modes and attributes of the
  // files, and makes its changes to the workspace where they are backed up first.
  if (supervision) {
    run_supervised(*policy, grants, *supervision, finder, host_temporary, version);
  } else {
    run_judged(*policy, grants, version);
  }
  run(argv + program);
}
