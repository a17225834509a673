#include "sandbox/program/judged.h"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include "sandbox/program/namespaces.h"
#include "sandbox/program/signals.h"
#include "sandbox/program/supervisor.h"

namespace velmar_desktop::sandbox {
namespace {

/// Null where the kernel hands a command a descriptor that another process opened for it (from
/// Linux 5.9), which asking about no call tells; else why no change can be made for the command.
const char* cannot_hand_over_descriptors(int listener) {
  seccomp_notif_addfd none{};
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &none) < 0 && errno == ENOENT) return nullptr;
  return "the kernel cannot hand a command the files that are opened for it";
}

/// The command's process, as the process that judges its calls holds it.
struct Child {
  /// 0 in the command's process itself.
  pid_t id = 0;
  int pidfd = -1;
  /// The seccomp notification descriptor of its calls.
  int listener = -1;
};

/// Why the judge cannot work with a listener that it took over, or null where it can.
using ListenerCheck = const char* (*)(int listener);

/// Forks the command's process, which binds itself for good with `confine` (returning its listener,
/// or throwing `std::system_error`), and takes the listener over from it. Returns in both: in the
/// command's process once the judge holds the listener, and in the judge once `check`, if any,
/// has found the listener fit. Otherwise it ends the command's process, reaps it and ends this
/// one: as not confined where `check` said why, with `failure` on standard error where the
/// command had confined itself, else as the command ended.
template <typename Confine>
Child fork_judged(Confine confine, const char* failure, ListenerCheck check = nullptr) {
  int told[2];
  int heard[2];
  if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(heard, O_CLOEXEC) != 0)
    ::_exit(refuse(EX_OSERR, "cannot confine the command: no pipe"));
  const pid_t judge = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // The command ends with the judge, which ends its group with the core.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != judge) ::_exit(EX_OSERR);
    int listener = -1;
    try {
      listener = confine();
    } catch (const std::system_error& error) {
      not_confined(error.what());
    }
    char ready = 0;
    if (::write(told[1], &listener, sizeof listener) != sizeof listener ||
        ::read(heard[0], &ready, 1) != 1) {
      ::_exit(EX_OSERR);
    }
    ::close(listener);
    return {};
  }
  ::close(told[1]);
  ::close(heard[0]);
  int number = -1;
  const bool got = child > 0 && ::read(told[0], &number, sizeof number) == sizeof number;
  const int pidfd = got ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
  const int listener =
      pidfd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, number, 0)) : -1;
  const char* unfit = listener >= 0 && check != nullptr ? check(listener) : nullptr;
  if (listener < 0 || unfit != nullptr || ::write(heard[1], "+", 1) != 1) {
    if (child > 0) ::kill(child, SIGKILL);
    int status = W_EXITCODE(EX_OSERR, 0);
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (unfit != nullptr) not_confined(unfit);
    if (got) refuse(EX_OSERR, failure);
    end_as(got ? W_EXITCODE(EX_OSERR, 0) : status);
  }
  return {.id = child, .pidfd = pidfd, .listener = listener};
}

/// Answers the child's calls until it ends, and ends this process as it ended.
[[noreturn]] void judge(const Child& child, ChangeSupervisor* changes,
                        const MetadataGuard* metadata) {
  ::prctl(PR_SET_DUMPABLE, 0);
  end_as(judge_signals(child.listener, child.pidfd, child.id, ::getpgrp(), changes, metadata));
}

}  // namespace

void run_judged(const Policy& policy, const std::vector<Grant>& grants, long version) {
  const Child child = fork_judged([&] { return confine_self(policy, grants, version, false); },
                                  "cannot judge the command's signals");
  if (child.id == 0) return;
  // It changes modes and attributes for the command with no right beyond the command's own.
  const MetadataGuard metadata(grants);
  try {
    drop_capabilities();
  } catch (const std::system_error& error) {
    ::kill(child.id, SIGKILL);
    not_confined(error.what());
  }
  judge(child, nullptr, &metadata);
}

void supervise(int ordinary, const Confinement& command, const Supervision& supervision,
               bool truncation, const MetadataGuard* metadata) {
  ChangeSupervisor changes(supervision.workspace, supervision.requests, truncation);
  become_supervisor();
  try {
    confine_supervisor(ordinary);
  } catch (const std::system_error& error) {
    not_confined(error.what());
  }
  const Child child = fork_judged(
      [&] {
        const int listener = apply_confinement(command);
        // As the program will be, so that the supervisor may take its descriptor: the first
        // process of namespaces, whose copy this is, lets nothing look into it.
        ::prctl(PR_SET_DUMPABLE, 1);
        return listener;
      },
      "cannot supervise the command's changes", cannot_hand_over_descriptors);
  if (child.id == 0) return;
  // The command's own rules, which only its process puts in force.
  ::close(command.files);
  judge(child, &changes, metadata);
}

void run_supervised(const Policy& policy, const std::vector<Grant>& grants,
                    const Supervision& supervision, Finder& finder,
                    const std::optional<std::string>& temporary, long version) {
  Confinement command{.judged = true};
  int ordinary = -1;
  try {
    ordinary = files_ruleset(policy, grants, version);
    command.files = files_ruleset(supervision.policy,
                                  grants_of(finder, supervision.policy, temporary), version);
    command.calls = call_filter(policy, version, false, true);
  } catch (const std::system_error& error) {
    not_confined(error.what());
  }
  // The ordinary grants, the workspace among them, whose changes this process makes anyway.
  const MetadataGuard metadata(grants);
  supervise(ordinary, command, supervision, guards_truncation(version), &metadata);
}

}  // namespace velmar_desktop::sandbox
