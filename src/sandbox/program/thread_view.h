#pragma once

/// What the sandbox needs to act for a thread of the command that it judges: a descriptor that
/// closes itself, and the thread's own names in /proc.

#include <cstring>
#include <string>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace velmar_desktop::sandbox {

/// Closes what it holds.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// `path` as the command's thread `tid` means it: the names of a process's own folder in /proc,
/// and of its standard streams, name the thread's, not this process's.
inline std::string as_seen_by(pid_t tid, const std::string& path) {
  const auto own = "/proc/" + std::to_string(tid);
  const std::pair<const char*, std::string> names[] = {{"/proc/self", own},
                                                       {"/proc/thread-self", own},
                                                       {"/dev/fd", own + "/fd"},
                                                       {"/dev/stdin", own + "/fd/0"},
                                                       {"/dev/stdout", own + "/fd/1"},
                                                       {"/dev/stderr", own + "/fd/2"}};
  for (const auto& [name, meant] : names) {
    const auto length = std::strlen(name);
    if (path.starts_with(name) && (path.size() == length || path[length] == '/'))
      return meant + path.substr(length);
  }
  return path;
}

}  // namespace velmar_desktop::sandbox
