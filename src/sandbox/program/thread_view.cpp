/*
 * Looks at another thread from this process, copying its memory with process_vm_readv and reaching
 * its folders, descriptors and mask through /proc. To find an entry, the path is first rewritten
 * to the thread's own /proc names, then split, and its parent is opened from the base that
 * handle_of reopens. Nothing is kept between calls, and a failure comes back as an empty result or
 * false.
 */
#include "sandbox/program/thread_view.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <dirent.h>
#include <sys/uio.h>

namespace velmar_desktop::sandbox {
namespace {

// Remote reads are cut at multiples of this, so no piece straddles two pages, even where the
// kernel's pages are a larger multiple of it.
constexpr std::size_t PAGE = 4096;

}  // namespace

std::optional<std::string> read_bytes(pid_t tid, std::uint64_t address, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const auto at = address + done;
    // 32 bytes at 0x1ff0 go as two pieces of 16, the first ending at the page's end. A piece that
    // comes back short fails the whole read, so the caller never gets partial bytes.
    const auto piece = std::min<std::uint64_t>(size - done, PAGE - at % PAGE);
    iovec local{bytes.data() + done, piece};
    iovec remote{reinterpret_cast<void*>(at), piece};
    if (::process_vm_readv(tid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(piece))
      return std::nullopt;
    done += piece;
  }
  return bytes;
}

std::optional<std::string> read_text(pid_t tid, std::uint64_t address, std::size_t limit) {
  // The extra byte is for the NUL: a limit of 10 reads up to 11 bytes.
  std::string text(std::min<std::size_t>(limit, PATH_MAX - 1) + 1, '\0');
  // Page by page in one call, so that a text near the end of a mapping is read up to there.
  std::array<iovec, PATH_MAX / PAGE + 2> remote{};
  std::size_t pieces = 0;
  for (std::uint64_t at = address, left = text.size(); left > 0 && pieces < remote.size();) {
    const auto piece = std::min<std::uint64_t>(left, PAGE - at % PAGE);
    remote[pieces++] = {reinterpret_cast<void*>(at), piece};
    at += piece;
    left -= piece;
  }
  iovec local{text.data(), text.size()};
  const auto read = ::process_vm_readv(tid, &local, 1, remote.data(), pieces, 0);
  if (read <= 0) return std::nullopt;
  const auto end = text.find('\0');
  // A short read leaves filler NULs behind the bytes read, so a NUL counts only within them: with
  // 16 bytes read and no NUL among them, find gives 16 and the text is refused.
  if (end == std::string::npos || end >= static_cast<std::size_t>(read)) return std::nullopt;
  text.resize(end);
  return text;
}

Fd handle_of(pid_t tid, int number) {
  const auto where = number == AT_FDCWD
                         ? "/proc/" + std::to_string(tid) + "/cwd"
                         : "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(number);
  // O_PATH refers to the object without opening it for reading or writing, so a FIFO does not
  // block here.
  return Fd(::open(where.c_str(), O_PATH | O_CLOEXEC));
}

Fd base_of(pid_t tid, int folder, const std::string& path) {
  if (path.starts_with('/')) return Fd(AT_FDCWD);
  return handle_of(tid, folder);
}

std::string real_of(int file) {
  std::string name(PATH_MAX, '\0');
  const auto length = ::readlink(own_path(file).c_str(), name.data(), name.size());
  // readlink cuts a long target without an error, so a full buffer counts as too long.
  if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) return "";
  name.resize(static_cast<std::size_t>(length));
  return name;
}

std::string real_of(int folder, const std::string& name) {
  auto path = real_of(folder);
  if (!path.empty() && !name.empty()) path += (path.ends_with('/') ? "" : "/") + name;
  return path;
}

std::optional<mode_t> umask_of(pid_t tid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(tid) + "/status").c_str(), "re");
  if (status == nullptr) return std::nullopt;
  std::optional<mode_t> mask;
  char line[256];
  unsigned value = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The value is octal: 0022 is read as 18.
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

std::optional<Entry> entry_of(pid_t tid, int folder, std::string path) {
  path = as_seen_by(tid, path);
  Entry entry;
  // Stopping at one character keeps "/" from being emptied; "src/lib//" becomes "src/lib" with
  // folder_only set.
  while (path.size() > 1 && path.ends_with('/')) {
    path.pop_back();
    entry.folder_only = true;
  }
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  // "a.txt" has the parent ".", "/a.txt" has "/", and "src/a.txt" has "src".
  const auto parent = slash == std::string::npos ? std::string(".")
                      : slash == 0               ? std::string("/")
                                                 : path.substr(0, slash);
  entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (entry.name == "." || entry.name == "..") return std::nullopt;
  const auto base = base_of(tid, folder, parent);
  if (!found_base(base)) return std::nullopt;
  entry.folder = Fd(::openat(base.get(), parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!entry.folder) return std::nullopt;
  return entry;
}

bool is_empty_folder(const Entry& entry) {
  // O_NOFOLLOW makes a link at the name fail to open, so it counts as not empty even where it
  // leads to an empty folder.
  const int folder = ::openat(entry.folder.get(), entry.name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  // Once fdopendir succeeds, the listing owns the descriptor and closedir closes it; only where it
  // fails is the descriptor closed by hand.
  DIR* listing = folder >= 0 ? ::fdopendir(folder) : nullptr;
  if (listing == nullptr) {
    if (folder >= 0) ::close(folder);
    return false;
  }
  bool empty = true;
  while (const dirent* found = ::readdir(listing)) {
    if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(listing);
  return empty;
}

}  // namespace velmar_desktop::sandbox
