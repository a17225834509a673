#include "sandbox/program/judged.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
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

int refuse(int status, const char* reason) {
  std::fprintf(stderr, "velmar-sandbox: %s\n", reason);
  return status;
}

/// Whether the kernel hands a command a descriptor that another process opened for it (from Linux
/// 5.9), which asking about no call tells.
bool hands_over_descriptors(int listener) {
  seccomp_notif_addfd none{};
  return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &none) < 0 && errno == ENOENT;
}

}  // namespace

void run_judged(const Policy& policy, const std::vector<Grant>& grants, long version) {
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
      listener = confine_self(policy, grants, version, false);
    } catch (const std::system_error& error) {
      not_confined(error.what());
    }
    char ready = 0;
    if (::write(told[1], &listener, sizeof listener) != sizeof listener ||
        ::read(heard[0], &ready, 1) != 1) {
      ::_exit(EX_OSERR);
    }
    ::close(listener);
    return;
  }
  ::close(told[1]);
  ::close(heard[0]);
  int number = -1;
  const bool got = child > 0 && ::read(told[0], &number, sizeof number) == sizeof number;
  const int child_id = got ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
  const int listener =
      child_id >= 0 ? static_cast<int>(::syscall(SYS_pidfd_getfd, child_id, number, 0)) : -1;
  if (listener < 0 || ::write(heard[1], "+", 1) != 1) {
    if (child > 0) ::kill(child, SIGKILL);
    if (got) refuse(EX_OSERR, "cannot judge the command's signals");
    int status = W_EXITCODE(EX_OSERR, 0);
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    end_as(got ? W_EXITCODE(EX_OSERR, 0) : status);
  }
  // It changes modes and attributes for the command with no right beyond the command's own.
  const MetadataGuard metadata(grants);
  try {
    drop_capabilities();
  } catch (const std::system_error& error) {
    ::kill(child, SIGKILL);
    not_confined(error.what());
  }
  ::prctl(PR_SET_DUMPABLE, 0);
  end_as(judge_signals(listener, child_id, child, ::getpgrp(), nullptr, &metadata));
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
  int told[2];
  int heard[2];
  if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(heard, O_CLOEXEC) != 0)
    ::_exit(refuse(EX_OSERR, "cannot confine the command: no pipe"));
  const pid_t supervisor = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != supervisor) ::_exit(EX_OSERR);
    int listener = -1;
    try {
      listener = apply_confinement(command);
    } catch (const std::system_error& error) {
      not_confined(error.what());
    }
    // As the program will be, so that the supervisor may take its descriptor: the first process of
    // namespaces, whose copy this is, lets nothing look into it.
    ::prctl(PR_SET_DUMPABLE, 1);
    char ready = 0;
    if (::write(told[1], &listener, sizeof listener) != sizeof listener ||
        ::read(heard[0], &ready, 1) != 1) {
      ::_exit(EX_OSERR);
    }
    ::close(listener);
    return;
  }
  ::close(told[1]);
  ::close(heard[0]);
  ::close(command.files);
  int number = -1;
  const bool got = child > 0 && ::read(told[0], &number, sizeof number) == sizeof number;
  const int child_id = got ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
  const int listener =
      child_id >= 0 ? static_cast<int>(::syscall(SYS_pidfd_getfd, child_id, number, 0)) : -1;
  const bool handing = listener >= 0 && hands_over_descriptors(listener);
  if (!handing || ::write(heard[1], "+", 1) != 1) {
    if (child > 0) ::kill(child, SIGKILL);
    int status = W_EXITCODE(EX_OSERR, 0);
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (listener >= 0 && !handing)
      not_confined("the kernel cannot hand a command the files that are opened for it");
    if (got) refuse(EX_OSERR, "cannot supervise the command's changes");
    end_as(got ? W_EXITCODE(EX_OSERR, 0) : status);
  }
  ::prctl(PR_SET_DUMPABLE, 0);
  end_as(judge_signals(listener, child_id, child, ::getpgrp(), &changes, metadata));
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
