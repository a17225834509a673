/*
 * Wraps the system calls for files, folders, locks and scratch folders so that failures come back
 * as values. Paths pass through a check for NUL bytes before most calls, and a call's status is
 * turned at once into an error that carries the system's text for `errno`. Atomic replacement is
 * the longest path: a locked file is made beside the target, filled, synced if asked, and then
 * renamed over it, while its destructor removes it if the rename never came. Descriptors,
 * directory streams and scratch folders belong to objects that release them on each way out. Locks
 * are flock(2) locks tied to an open file, so they last as long as the `File` that holds them.
 */
#include "base/files.h"

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/scope.h"
#include "base/text.h"
#include "base/write_notes.h"

namespace base {
namespace {

// The default argument is evaluated at each call, so this must be called before anything else can
// change `errno`. Where cleanup comes first, the caller saves the code and passes it in.
std::unexpected<FileError> system_failure(int code = errno) {
  return std::unexpected(FileError::from_errno(code));
}

std::unexpected<FileError> failure(std::string message) {
  return std::unexpected(FileError{FileError::Kind::Other, std::move(message)});
}

/// The system would take a NUL for the end of the path, and so name another file.
FileResult<const char*> system_path(const fs::path& path) {
  // The pointer handed back points into `path`, so it is good only while that path lives
  // unchanged.
  if (path.native().contains('\0')) return failure("file name contained an unexpected NUL byte");
  return path.c_str();
}

// Takes the status of a call that gives 0 for success, straight from that call, since the failure
// is read from `errno`.
FileResult<> checked(int status) {
  if (status != 0) return system_failure();
  return {};
}

// `flags` decide what is described: AT_SYMLINK_NOFOLLOW gives a link itself, and AT_EMPTY_PATH
// with an empty path gives `folder`'s own descriptor. Pipes, sockets and devices all come out as
// `unknown`.
FileResult<FileInfo> describe_at(int folder, const fs::path& path, int flags) {
  struct stat status{};
  TRY(checked(::fstatat(folder, TRY(system_path(path)), &status, flags)));
  const auto type = S_ISREG(status.st_mode)   ? fs::file_type::regular
                    : S_ISDIR(status.st_mode) ? fs::file_type::directory
                    : S_ISLNK(status.st_mode) ? fs::file_type::symlink
                                              : fs::file_type::unknown;
  // A file system may hold times that a count of nanoseconds cannot.
  constexpr std::time_t FARTHEST = 9'000'000'000;
  // 9'000'000'000 seconds are 9.0e18 nanoseconds, just under the 9.22e18 that a signed 64-bit
  // count holds, which leaves room to add the part below a second. A later or earlier time is
  // moved to that bound instead of overflowing.
  const auto modified =
      std::chrono::seconds(std::clamp(status.st_mtim.tv_sec, -FARTHEST, FARTHEST)) +
      Duration(status.st_mtim.tv_nsec);
  return FileInfo{type, static_cast<std::uint64_t>(status.st_size), WallTime(modified),
                  status.st_mode & 07777};
}

FileResult<FileInfo> describe(const fs::path& path, int flags) {
  return describe_at(AT_FDCWD, path, flags);
}

// Permissions are set before the first byte is written, so the content is never there under the
// mode the file was created with. The sync comes last, so that it covers both.
FileResult<> fill(const File& file, std::string_view bytes, const WriteOptions& options) {
  if (options.permissions) TRY(checked(::fchmod(file.descriptor(), *options.permissions)));
  TRY(file.write(bytes));
  return options.durable ? checked(::fsync(file.descriptor())) : FileResult<>();
}

// Splits a path for comparison by name. A final "/" yields an empty component, which is dropped
// along with ".", so "a/./b/" and "a/b" both give "a", "b"; a ".." is kept and not resolved.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& component : path) {
    if (!component.empty() && component != ".") out.push_back(component);
  }
  return out;
}

/// From the current position to the end, or `limit` bytes; `status` is the file's own.
FileResult<std::string> read_rest(const File& file, const struct stat& status, std::size_t limit) {
  constexpr std::size_t SLACK = 4096;
  // Where a regular file's size is known, a read that stops short of the buffer after reaching it
  // has found the end, and no further read is needed to say so. Files of the kernel's own folders
  // tell no size, or one that they need not fill.
  const auto known_size =
      S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  std::string bytes;
  std::size_t size = 0;
  while (size < limit) {
    // The buffer grows only when it is full. A file of 10,000 bytes gets 14,096 at once, and one
    // read takes it all; with no known size the buffer goes 4,096, 12,288, 28,672. `limit` caps
    // each step, so no more than that is ever read.
    if (size == bytes.size()) {
      // Every byte is read over, so the buffer is not cleared first.
      bytes.resize_and_overwrite(
          std::min(limit, std::max<std::size_t>(status.st_size, size * 2) + SLACK),
          [](char*, std::size_t count) { return count; });
    }
    const auto count = ::read(file.descriptor(), bytes.data() + size, bytes.size() - size);
    if (count == 0) break;
    // An interrupted read falls through: it adds 0 to `size`, and the loop tries again.
    if (count < 0 && errno != EINTR) return system_failure();
    size += std::max<ssize_t>(count, 0);
    // Needs `size` below the buffer's length: a read that filled the buffer says nothing about the
    // end, as the file may have grown since its size was taken.
    if (known_size > 0 && size >= known_size && size < bytes.size()) break;
  }
  // Cuts off the part of the buffer that no read has filled, whose content is indeterminate.
  bytes.resize(size);
  return bytes;
}

}  // namespace

std::string os_error(int code) {
  // Unlike strerror(3), this gives untranslated text. It is null for a code the system does not
  // know, so 99999 becomes "Unknown error 99999".
  const char* text = strerrordesc_np(code);
  return text != nullptr ? text : fmt::format("Unknown error {}", code);
}

FileError FileError::from_errno(int code) {
  const auto kind = code == ENOENT   ? Kind::NotFound
                    : code == EEXIST ? Kind::AlreadyExists
                                     : Kind::Other;
  return {kind, os_error(code)};
}

FileResult<File> File::open(const fs::path& path, int flags, mode_t mode) {
  // O_CLOEXEC is added here for each caller, so a program started by another thread cannot inherit
  // the descriptor, not even just after the open.
  const int descriptor = ::open(TRY(system_path(path)), flags | O_CLOEXEC, mode);
  if (descriptor < 0) return system_failure();
  return File(descriptor);
}

FileResult<File> File::open_at(const File& folder, const fs::path& name, int flags, mode_t mode) {
  const int descriptor =
      ::openat(folder.descriptor_, TRY(system_path(name)), flags | O_CLOEXEC, mode);
  if (descriptor < 0) return system_failure();
  return File(descriptor);
}

File& File::operator=(File&& other) noexcept {
  // `old` takes the descriptor held so far and closes it on return. The inner exchange runs first,
  // so assigning a file to itself works: descriptor 5 is taken out, -1 goes to `old`, and 5 is put
  // back.
  const File old(std::exchange(descriptor_, std::exchange(other.descriptor_, -1)));
  return *this;
}

File::~File() {
  // A negative descriptor marks an empty or moved-from file, which has nothing to close. Closing
  // also lets go of a flock taken through it, unless a duplicate is still open.
  if (descriptor_ >= 0) ::close(descriptor_);
}

FileResult<std::string> File::read(std::size_t limit) const {
  struct stat status{};
  TRY(checked(::fstat(descriptor_, &status)));
  return read_rest(*this, status, limit);
}

FileResult<std::string> File::read_some(std::size_t limit) const {
  std::string bytes;
  ssize_t count = -1;
  // The callback must return a length, so a failure is reported as 0 bytes there and told apart
  // afterwards by `count`. Only an interrupted read is repeated; 0 bytes with success is the end
  // of the file.
  bytes.resize_and_overwrite(limit, [&](char* buffer, std::size_t size) {
    while ((count = ::read(descriptor_, buffer, size)) < 0 && errno == EINTR) {
    }
    return std::max<ssize_t>(count, 0);
  });
  if (count < 0) return system_failure();
  return bytes;
}

// One write(2) may take only part of the bytes, so the loop goes on with what is left. After a
// failure, some of them may already be in the file.
FileResult<> File::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    const auto count = ::write(descriptor_, bytes.data(), bytes.size());
    if (count < 0 && errno != EINTR) return system_failure();
    bytes.remove_prefix(std::max<ssize_t>(count, 0));
  }
  return {};
}

FileResult<std::string> read_file(const fs::path& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a named pipe would wait until some process opened it for writing,
  // before its type could be checked.
  const auto file = TRY(File::open(path, O_RDONLY | O_NONBLOCK));
  struct stat status{};
  // The type is asked of the open descriptor rather than the path, so what is checked is what is
  // read, even if the name is given to another file meanwhile.
  TRY(checked(::fstat(file.descriptor(), &status)));
  if (S_ISDIR(status.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(status.st_mode)) return failure("Not a regular file");
  return read_rest(file, status, limit);
}

FileResult<std::string> read_text(const fs::path& path) {
  auto bytes = TRY(read_file(path));
  if (is_valid_utf8(bytes)) return bytes;
  return std::unexpected(
      FileError{FileError::Kind::InvalidUtf8, "stream did not contain valid UTF-8"});
}

FileResult<> write_file_atomic(const fs::path& path, std::string_view bytes,
                               const WriteOptions& options) {
  // When writing or the rename fails, `staged` or its unfinished file goes out of scope, and the
  // old content of `path` stays.
  auto staged = TRY(StagedFile::write(path, bytes, options));
  return staged.commit();
}

// Device and inode together identify a file, so a new file under the old name does not pass. The
// link itself is looked at, and a file whose last name is gone fails at once. Any failing call
// counts as no.
bool still_named(const File& file, const fs::path& path) {
  struct stat held{};
  struct stat named{};
  return ::fstat(file.descriptor(), &held) == 0 && held.st_nlink > 0 &&
         ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool still_named_at(const File& file, const File& folder, const fs::path& name) {
  struct stat held{};
  struct stat named{};
  return ::fstat(file.descriptor(), &held) == 0 && held.st_nlink > 0 &&
         ::fstatat(folder.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

namespace {

/// Makes a file with `make`, which opens it exclusively, until this process holds its lock and
/// `named` finds it still at its name.
template <typename Make, typename Named>
FileResult<File> create_locked_by(Make make, Named named) {
  // A tidy-up holds a lock only for as long as it takes to remove the file.
  constexpr int MOST_TRIES = 100'000;
  for (int tries = 0;; ++tries) {
    auto file = make();
    if (!file) {
      // At the first try an existing file is someone else's, and the caller is told. Later, the
      // name may still be held by the file made in an earlier round, so it is waited out until the
      // tidy-up has removed it.
      if (tries == 0 || file.error().kind != FileError::Kind::AlreadyExists || tries == MOST_TRIES)
        return file;
      ::sched_yield();
      continue;
    }
    // The lock must come before the name check. A tidy-up could otherwise remove the file between
    // the two, and this process would hold the lock of a file that has no name. If either fails,
    // `file` is closed at the end of the round and the next one starts anew.
    if (::flock(file->descriptor(), LOCK_EX | LOCK_NB) == 0 && named(*file)) return file;
    if (tries == MOST_TRIES) return std::unexpected(FileError::from_errno(EAGAIN));
  }
}

}  // namespace

// O_EXCL makes sure that the file is this call's own, and with it a link at the name is refused,
// not followed.
FileResult<File> create_locked(const fs::path& path, int flags, mode_t mode) {
  return create_locked_by(
      [&] { return File::open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode); },
      [&](const File& file) { return still_named(file, path); });
}

FileResult<File> create_locked_at(const File& folder, const fs::path& name, int flags,
                                  mode_t mode) {
  return create_locked_by(
      [&] { return File::open_at(folder, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode); },
      [&](const File& file) { return still_named_at(file, folder, name); });
}

FileResult<StagedFile> StagedFile::write(const fs::path& path, std::string_view bytes,
                                         const WriteOptions& options) {
  auto effective = options;
  // Only a regular file hands on its permissions. A link at `path` is described itself and so does
  // not count as one; a new file then takes its place with default permissions.
  if (const auto old = link_info(path); old && old->is_file()) {
    // A rename asks only the folder, and would replace a file that is write-protected.
    TRY(checked(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS)));
    if (!effective.permissions) effective.permissions = old->permissions;
  }

  // What an earlier writer here left when it was killed goes first.
  remove_abandoned_writes_beside(path);
  const auto name = temp_name();
  auto beside = path.parent_path() / name;
  // The note is made before the file, so there is no moment in which the file exists without it. A
  // note that cannot be made does not stop the write.
  std::unique_ptr<WriteNote> note;
  std::error_code error;
  if (const auto folder = fs::absolute(path.parent_path(), error); !error) {
    if (auto made = WriteNote::make(folder, name))
      note = std::make_unique<WriteNote>(std::move(*made));
  }
  // With permissions to be set, the file starts as 0600, open to nobody else until `fill` gives it
  // the final mode. Otherwise 0666 less the umask applies.
  auto file = TRY(create_locked(beside, O_WRONLY, effective.permissions ? 0600 : 0666));
  // From here on the destructor removes the file, so a failure in `fill` leaves nothing beside the
  // target.
  StagedFile staged(path, beside, std::move(file), std::move(note));
  TRY(fill(staged.file_, bytes, effective));
  return staged;
}

StagedFile::StagedFile(fs::path path, fs::path beside, File file, std::unique_ptr<WriteNote> note)
    : path_(std::move(path)),
      beside_(std::move(beside)),
      file_(std::move(file)),
      note_(std::move(note)) {}

// `beside_` is emptied explicitly, as a moved-from path has no promised value, and the old
// object's destructor would remove the file if the name were still there.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      beside_(std::exchange(other.beside_, {})),
      file_(std::move(other.file_)),
      note_(std::move(other.note_)) {}

StagedFile::~StagedFile() {
  // Runs before the members are destroyed, so the file is still locked while its name is removed,
  // and the note outlasts the name.
  if (!beside_.empty()) ::unlink(beside_.c_str());
}

FileResult<> StagedFile::commit() {
  // If the rename fails, `beside_` keeps its value and the destructor still removes the file. Only
  // after success is the name cleared and the note dropped.
  TRY(rename_file(beside_, path_));
  beside_.clear();
  note_.reset();
  return {};
}

FileResult<std::vector<std::string>> list_open(const File& folder) {
  // closedir(3) closes the descriptor it was given, so the caller's own must not be handed over.
  // The duplicate shares its read position with the original, which is why the rewind is needed
  // when the folder was listed before.
  const int duplicate = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return system_failure();
  // The listing owns the duplicate from here on, and rewinds it to the folder's start.
  const Owned<DIR, ::closedir> listing(::fdopendir(duplicate));
  if (!listing) {
    // The code is saved first, since close(2) may change `errno`.
    const int code = errno;
    ::close(duplicate);
    return system_failure(code);
  }
  ::rewinddir(listing.get());
  std::vector<std::string> names;
  // readdir(3) gives null both at the end and on failure, and only a changed `errno` tells them
  // apart.
  errno = 0;
  while (const auto* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return system_failure();
  return names;
}

FileResult<> append_file(const fs::path& path, std::string_view bytes) {
  // O_APPEND puts each write at the file's current end, also when others append at the same time.
  // O_NONBLOCK keeps the open from waiting on a named pipe.
  const auto file = TRY(File::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK));
  return file.write(bytes);
}

FileResult<> create_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const auto file = TRY(File::open(path, O_WRONLY | O_CREAT | O_EXCL, mode));
  auto written = file.write(bytes);
  // O_EXCL has shown that this call made the file, so removing it after a failed write cannot take
  // away one that was there before.
  if (!written) ::unlink(path.c_str());
  return written;
}

FileResult<> create_dirs(const fs::path& path, mode_t mode) {
  TRY(system_path(path));
  if (is_dir(path)) return {};
  fs::path reached;
  // Goes from the top down: for "a/b/c" it tries "a", "a/b" and "a/b/c".
  for (const auto& component : path) {
    reached /= component;
    if (::mkdir(reached.c_str(), mode) == 0) continue;
    // A failed mkdir(2) is fine wherever a folder already stands, whatever the reason given, which
    // also covers another process making it first. The code is saved because `is_dir` may change
    // `errno`.
    if (const int code = errno; !is_dir(reached)) return system_failure(code);
  }
  return {};
}

Result<std::vector<std::string>> keep_private(const fs::path& folder) {
  constexpr mode_t PRIVATE = 0700;
  // All that follows works on this one descriptor, so the folder that is checked is also the one
  // that is changed, even if the path is renamed meanwhile.
  const int descriptor =
      ::open(TRY(system_path(folder)), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0 && errno == ENOENT) return std::vector<std::string>();
  if (descriptor < 0 && (errno == ELOOP || errno == ENOTDIR)) return fail("it is no folder");
  const File opened(descriptor);
  if (descriptor < 0) return std::unexpected(os_error(errno));

  struct stat status{};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(os_error(errno));
  std::vector<std::string> changes;
  // The owner is put right before the mode, as only the owner or a privileged process may change a
  // mode.
  if (status.st_uid != ::geteuid()) {
    if (::fchown(descriptor, ::geteuid(), ::getegid()) != 0)
      return fail("it belongs to user {}, and cannot be taken back: {}", status.st_uid,
                  os_error(errno));
    changes.push_back(fmt::format("owner {} set back to {}", status.st_uid, ::geteuid()));
  }
  // All twelve mode bits are compared, so a stray set-group-ID or sticky bit is set back too:
  // 02700 is reported as "mode 2700 set back to 0700".
  if ((status.st_mode & 07777) != PRIVATE) {
    if (::fchmod(descriptor, PRIVATE) != 0) return std::unexpected(os_error(errno));
    changes.push_back(
        fmt::format("mode {:04o} set back to {:04o}", status.st_mode & 07777, PRIVATE));
  }
  return changes;
}

FileResult<> remove_file(const fs::path& path) {
  return checked(::unlink(TRY(system_path(path))));
}

FileResult<> remove_tree(const fs::path& path) {
  TRY(system_path(path));
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return system_failure(error.value());
  return {};
}

FileResult<> rename_file(const fs::path& from, const fs::path& to) {
  const char* source = TRY(system_path(from));
  return checked(::rename(source, TRY(system_path(to))));
}

FileResult<std::vector<fs::path>> list_dir(const fs::path& folder) {
  const Owned<DIR, ::closedir> stream(::opendir(TRY(system_path(folder))));
  if (!stream) return system_failure();
  std::vector<fs::path> entries;
  while (const auto* entry = ::readdir(stream.get())) {
    if (!is_one_of(entry->d_name, {".", ".."})) entries.push_back(folder / entry->d_name);
  }
  return entries;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  return list_dir(folder).value_or(std::vector<fs::path>());
}

FileResult<FileInfo> file_info(const fs::path& path) {
  return describe(path, 0);
}

FileResult<FileInfo> link_info(const fs::path& path) {
  return describe(path, AT_SYMLINK_NOFOLLOW);
}

FileResult<FileInfo> file_info(const File& file) {
  return describe_at(file.descriptor(), "", AT_EMPTY_PATH);
}

FileResult<FileInfo> link_info_at(const File& folder, const fs::path& name) {
  return describe_at(folder.descriptor(), name, AT_SYMLINK_NOFOLLOW);
}

bool path_exists(const fs::path& path) {
  return file_info(path).has_value();
}

bool is_file(const fs::path& path) {
  const auto info = file_info(path);
  return info && info->is_file();
}

bool is_dir(const fs::path& path) {
  const auto info = file_info(path);
  return info && info->is_dir();
}

FileResult<fs::path> canonical_path(const fs::path& path) {
  const Owned<char, ::free> resolved(::realpath(TRY(system_path(path)), nullptr));
  if (!resolved) return system_failure();
  return fs::path(resolved.get());
}

bool is_within(const fs::path& path, const fs::path& folder) {
  const auto inner = components(path);
  const auto outer = components(folder);
  // `folder` must be used up before the first difference. "/a/b/c" is within "/a/b", while "/a/bc"
  // is not, as "bc" and "b" differ as whole components; a path is within itself.
  return std::ranges::mismatch(outer, inner).in1 == outer.end();
}

std::optional<std::string> file_name(const fs::path& path) {
  // Dropping the root first leaves "/" with no components, and so with no name.
  const auto parts = components(path.relative_path());
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return parts.back().string();
}

std::string extension(const fs::path& path) {
  const auto name = file_name(path).value_or("");
  const auto dot = name.rfind('.');
  // "archive.tar.gz" gives "gz"; a name that ends in "." gives an empty text, as one without a dot
  // does.
  return dot == name.npos || dot == 0 ? "" : name.substr(dot + 1);
}

std::string lower_extension(const fs::path& path) {
  const auto text = extension(path);
  return is_valid_utf8(text) ? to_lower(text) : "";
}

std::string path_text(const fs::path& path) {
  return to_valid_utf8(path.native());
}

std::string safe_file_id(std::string_view id) {
  std::string safe(id);
  std::ranges::replace_if(safe, [](char c) { return c == '/' || c == '\0'; }, '_');
  return safe;
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  // The strings that `entry` points to lie in this buffer, so the folder's path is copied into the
  // result before it goes.
  std::vector<char> buffer(16384);
  ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr || *entry.pw_dir == '\0') return std::nullopt;
  return entry.pw_dir;
}

std::optional<fs::path> user_base_dir(const char* variable, const char* fallback) {
  // A relative value is passed over as if the variable were unset, so the result does not hang on
  // the current folder through it.
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') return value;
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

Result<FileLock> FileLock::acquire(const fs::path& path, std::stop_token stop) {
  // The locks lie beside the user's files, for the user alone.
  constexpr mode_t PRIVATE = 0600;
  // Creating exclusively tells a new file from an existing one: only a new one has its mode set,
  // which undoes what the umask took away. On any failure the existing file is opened instead, and
  // that open's error is the one reported.
  auto made = File::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, PRIVATE);
  if (made) {
    if (::fchmod(made->descriptor(), PRIVATE) != 0) return std::unexpected(os_error(errno));
    return acquire(std::move(*made), std::move(stop));
  }
  return acquire(TRY(File::open(path, O_RDWR | O_NOFOLLOW)), std::move(stop));
}

// Takes over `file`, which is closed on failure or cancellation. Two separate opens of one file
// exclude each other even within a process, as flock(2) locks belong to the open file.
Result<FileLock> FileLock::acquire(File file, std::stop_token stop) {
  constexpr std::chrono::milliseconds RETRY(1);
  // A blocking flock cannot be stopped. The holder works in real time, whatever clock is installed.
  while (::flock(file.descriptor(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(os_error(errno));
    if (!Clock().sleep_for(RETRY, stop)) return std::unexpected(CANCELLED);
  }
  return FileLock(std::move(file));
}

FileResult<TempDir> TempDir::create(std::string_view prefix) {
  std::error_code error;
  // An absolute `prefix` replaces the temporary folder, as joining paths does. mkdtemp(3) then
  // writes the name it chose over the X's in `pattern`, and makes the folder with mode 0700.
  auto pattern = (fs::temp_directory_path(error) / fmt::format("{}-XXXXXX", prefix)).string();
  if (error) return system_failure(error.value());
  if (::mkdtemp(pattern.data()) == nullptr) return system_failure();
  return TempDir(canonical_path(pattern).value_or(pattern));
}

TempDir::~TempDir() {
  // A moved-from object has an empty path and removes nothing. Failures are dropped, as a
  // destructor has no one to tell.
  if (!path_.empty()) remove_tree(path_);
}

}  // namespace base
