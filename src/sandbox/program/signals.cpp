#include "sandbox/program/signals.h"

#include <cerrno>
#include <cstdint>

#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox/program/metadata.h"
#include "sandbox/program/supervisor.h"

namespace velmar_desktop::sandbox {

const int SIGNAL_CALL_NUMBERS[SIGNAL_CALLS] = {SYS_kill, SYS_tkill, SYS_tgkill, SYS_rt_sigqueueinfo,
                                               SYS_rt_tgsigqueueinfo};

namespace {

/// Whether the process or group that a call names lies in `group`. The arguments are the
/// call's own, which the caller cannot change after the fact.
bool reaches_only(const seccomp_data& call, pid_t group) {
  const auto target = static_cast<pid_t>(call.args[0]);
  if (call.nr == SYS_kill) {
    if (target == 0 || target == -group) return true;
    if (target <= 0) return false;
  }
  return target > 0 && ::getpgid(target) == group;
}

void answer(int listener, const seccomp_notif& request, pid_t group) {
  seccomp_notif_resp response{.id = request.id, .val = 0, .error = -EPERM, .flags = 0};
  // Nor does one reach this process, which stopped would leave every signal unanswered.
  if (static_cast<pid_t>(request.data.args[0]) != ::getpid() && reaches_only(request.data, group)) {
    response.error = 0;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  }
  // A caller that has gone meanwhile is answered by nobody.
  auto id = request.id;
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0)
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

/// Takes the next call; false when none can come any more.
bool receive(int listener, seccomp_notif& request) {
  while (true) {
    request = {};
    // With ENOENT, the caller went before its call was taken, and the request stays empty.
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0 || errno == ENOENT) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

int judge_signals(int listener, int child_pidfd, pid_t child, pid_t group,
                  ChangeSupervisor* changes, const MetadataGuard* metadata) {
  pollfd watched[] = {{listener, POLLIN, 0}, {child_pidfd, POLLIN, 0}};
  int status = 0;
  bool reaped = false;
  // Orphans that this process took in, as the reaper of the command's, end as zombies.
  const auto reap_others = [&] {
    int ended = 0;
    for (pid_t id; (id = ::waitpid(-1, &ended, WNOHANG)) > 0;) {
      if (id == child) {
        status = ended;
        reaped = true;
      }
    }
  };
  while (true) {
    if (::poll(watched, 2, changes != nullptr ? 1000 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (changes != nullptr) reap_others();
    if ((watched[1].revents & POLLIN) != 0) break;
    if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) break;
    if ((watched[0].revents & POLLIN) == 0) continue;
    seccomp_notif request{};
    if (!receive(listener, request)) break;
    if (request.id == 0) continue;
    if (metadata != nullptr && MetadataCalls::has(request.data.nr)) {
      metadata->answer(listener, request);
    } else if (changes != nullptr && ChangeSupervisor::handles(request.data.nr)) {
      changes->answer(listener, request);
    } else {
      answer(listener, request, group);
    }
  }
  // Without an answer, its signals fail, and so do its changes.
  ::close(listener);
  while (!reaped && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace velmar_desktop::sandbox
