#pragma once

/// What the sandbox needs to act for a thread of the command that it judges, from outside it: a
/// descriptor that closes itself, the thread's memory, folders and mask of modes, the thread's own
/// names in /proc, and the folder and last name of a path as the thread means it.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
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

/// `size` bytes at `address` in the memory of thread `tid`; none where any of them cannot be read.
std::optional<std::string> read_bytes(pid_t tid, std::uint64_t address, std::size_t size);

/// The text at `address` in the memory of thread `tid`, up to its NUL, of at most `limit` bytes
/// before it (a path's length at the most). None where it cannot be read, or has no end within the
/// limit.
std::optional<std::string> read_text(pid_t tid, std::uint64_t address,
                                     std::size_t limit = PATH_MAX - 1);

/// The thread's descriptor `number`, or its working folder for AT_FDCWD, as this process's own
/// handle on the same object: what the number names at this moment, whatever it names later.
/// Empty where the thread has no such descriptor.
Fd handle_of(pid_t tid, int number);

/// Where a path of the thread's is taken from: its working folder or the folder at its descriptor
/// `folder`, open; AT_FDCWD for an absolute path, which needs none.
Fd base_of(pid_t tid, int folder, const std::string& path);

/// Whether `base_of` found where the path is taken from: AT_FDCWD, for an absolute path, counts.
inline bool found_base(const Fd& base) {
  return base.get() == AT_FDCWD || static_cast<bool>(base);
}

/// The name by which this process opens again what it holds open at `file`, whatever name that
/// has by now.
inline std::string own_path(int file) {
  return "/proc/self/fd/" + std::to_string(file);
}

/// The path of what is open at `file`, as the kernel names it; empty where it has none that fits
/// in a path's length.
std::string real_of(int file);

/// The real path of `name` in the open `folder`; empty where the folder's path cannot be read.
std::string real_of(int folder, const std::string& name);

/// Whether `path` is `folder` or lies below it, both written alike.
inline bool starts_with_folder(const std::string& path, const std::string& folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                            (folder.ends_with('/') || path[folder.size()] == '/'));
}

/// The thread's mask of modes for what it makes.
std::optional<mode_t> umask_of(pid_t tid);

/// Runs `change` with the thread's mask of modes, as the call would have, and keeps the errno that
/// it left.
template <typename Change>
auto with_umask(pid_t tid, Change change) {
  const auto mask = umask_of(tid).value_or(077);
  const auto before = ::umask(mask);
  auto result = change();
  const int cause = errno;
  ::umask(before);
  errno = cause;
  return result;
}

/// The folder that holds what a path names, open, and its last name there.
struct Entry {
  Fd folder;
  std::string name;
  /// Whether the path ended in a slash, so that it names a folder.
  bool folder_only = false;
};

/// The entry of `path` as thread `tid` means it, taken from its descriptor `folder` (or AT_FDCWD).
/// None where the path ends in "." or "..", or its folder cannot be opened: the kernel then
/// decides.
std::optional<Entry> entry_of(pid_t tid, int folder, std::string path);

/// Whether the folder at the entry holds nothing.
bool is_empty_folder(const Entry& entry);

}  // namespace velmar_desktop::sandbox
