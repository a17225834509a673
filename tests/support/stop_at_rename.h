#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <functional>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

/// Stops the process at its first rename, as a kill would find it once its file has a name beside
/// the one that it writes: the pipe `told` hears of it, and the process waits for its end.
inline void stop_at_first_rename(int told) {
  static int pipe_end = -1;
  pipe_end = told;
  struct sigaction action{};
  action.sa_handler = [](int) {
    const char byte = 1;
    if (::write(pipe_end, &byte, 1) == 1) {
      while (true) ::pause();
    }
    ::_exit(1);
  };
  ::sigaction(SIGSYS, &action, nullptr);
  // Every rename traps; all else is let through.
  std::vector<unsigned> renames = {__NR_renameat2};
#ifdef __NR_renameat
  renames.push_back(__NR_renameat);
#endif
#ifdef __NR_rename
  renames.push_back(__NR_rename);
#endif
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (std::size_t i = 0; i < renames.size(); ++i) {
    const auto to_trap = static_cast<unsigned char>(renames.size() - i);
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, renames[i], to_trap, 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    ::_exit(2);
}

/// A child that does `work` and is stopped at its first rename until it is killed, as a kill
/// finds a write whose file has a name beside the one that it writes.
class StoppedAtRename {
 public:
  /// Long enough for the slowest machine to reach the rename.
  static constexpr int BOUND_MS = 60'000;

  explicit StoppedAtRename(const std::function<void()>& work) {
    std::array<int, 2> told{};
    if (::pipe(told.data()) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(told[0]);
      stop_at_first_rename(told[1]);
      work();
      ::_exit(3);
    }
    ::close(told[1]);
    pollfd heard{.fd = told[0], .events = POLLIN};
    char byte = 0;
    stopped_ = child_ > 0 && ::poll(&heard, 1, BOUND_MS) == 1 && ::read(told[0], &byte, 1) == 1;
    ::close(told[0]);
  }
  StoppedAtRename(const StoppedAtRename&) = delete;
  StoppedAtRename& operator=(const StoppedAtRename&) = delete;
  ~StoppedAtRename() { kill(); }

  /// Whether the child reached its rename within the bound.
  bool stopped() const { return stopped_; }
  void kill() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  bool stopped_ = false;
};

}  // namespace support
