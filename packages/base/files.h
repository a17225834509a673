#pragma once

/// Files and folders. Nothing here throws, a path with a NUL byte fails, and an error's text is
/// the system's own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/clock.h"
#include "base/result.h"

namespace fs = std::filesystem;

namespace base {

/// The system's text for an `errno` value, in English under every locale.
std::string os_error(int code);

struct FileError {
  enum class Kind { NotFound, AlreadyExists, InvalidUtf8, Other };

  static FileError from_errno(int code);
  /// Lets `TRY` pass it up as the text of a `Result`.
  operator std::string() const { return message; }

  Kind kind;
  std::string message;
};

template <class T = void>
using FileResult = std::expected<T, FileError>;

/// An open descriptor, which child processes do not inherit.
class File {
 public:
  /// `flags` and `mode` are those of open(2).
  static FileResult<File> open(const fs::path& path, int flags, mode_t mode = 0666);
  /// `name` is taken from the open folder `folder`, as openat(2) takes it.
  static FileResult<File> open_at(const File& folder, const fs::path& name, int flags,
                                  mode_t mode = 0666);

  explicit File(int descriptor = -1) : descriptor_(descriptor) {}
  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  File& operator=(File&& other) noexcept;
  ~File();

  int descriptor() const { return descriptor_; }
  /// From the current position to the end, or `limit` bytes.
  FileResult<std::string> read(std::size_t limit = SIZE_MAX) const;
  /// What one read(2) of at most `limit` bytes gives: less than all where more follows.
  FileResult<std::string> read_some(std::size_t limit) const;
  FileResult<> write(std::string_view bytes) const;

 private:
  int descriptor_;
};

/// The file's bytes, or its first `limit`. A pipe or a device is refused, as it may never end.
FileResult<std::string> read_file(const fs::path& path, std::size_t limit = SIZE_MAX);
/// As `read_file`, and fails on invalid UTF-8.
FileResult<std::string> read_text(const fs::path& path);

/// Makes `path` anew and takes its exclusive lock, which tells a live writer's file from one that a
/// killed writer left. A tidy-up that finds the file before its lock is taken may take that lock
/// and remove the file: then it is made again, until the lock is this process's and the name its
/// file's. Fails as `open` does where `path` is there already at the first try.
FileResult<File> create_locked(const fs::path& path, int flags, mode_t mode);
/// As `create_locked`, of the name `name` in the open folder `folder`.
FileResult<File> create_locked_at(const File& folder, const fs::path& name, int flags, mode_t mode);
/// Whether `file`, whose lock this process holds, is still the file named `path`: a tidy-up removes
/// a left file only while this holds, so that it never takes one made anew in its place.
bool still_named(const File& file, const fs::path& path);
/// As `still_named`, of the name `name` in the open folder `folder`.
bool still_named_at(const File& file, const File& folder, const fs::path& name);

struct WriteOptions {
  /// By default those of the file that is replaced, or 0666 less the umask for a new one.
  std::optional<mode_t> permissions;
  /// Whether the bytes must be on the disk before they replace the old ones. Only caches and
  /// scratch files do without.
  bool durable = true;
};

/// Writes beside `path` and renames, so that the file is never half written. A link at `path` is
/// replaced, not followed: resolve it first where it is meant to be.
FileResult<> write_file_atomic(const fs::path& path, std::string_view bytes,
                               const WriteOptions& options = {});

/// The first half of `write_file_atomic`: the bytes are written beside `path`, and take its place
/// only on `commit`, so that a caller can do other work while they reach the disk. Dropped
/// without a commit, the file beside is removed.
class WriteNote;

class StagedFile {
 public:
  static FileResult<StagedFile> write(const fs::path& path, std::string_view bytes,
                                      const WriteOptions& options = {});

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  FileResult<> commit();

 private:
  StagedFile(fs::path path, fs::path beside, File file, std::unique_ptr<WriteNote> note);

  fs::path path_;
  fs::path beside_;
  /// Held, and locked, until the commit: a file beside that nobody holds was left by a writer
  /// that was killed, and whoever writes there next removes it.
  File file_;
  /// Tells the tidy-up at start where the file beside is, for as long as it may be there.
  std::unique_ptr<WriteNote> note_;
};
/// The names in an open folder, which was opened for reading, in the order in which the system
/// lists them.
FileResult<std::vector<std::string>> list_open(const File& folder);
/// Appends in one write, and creates the file when it is missing. A link at `path` is refused.
FileResult<> append_file(const fs::path& path, std::string_view bytes);
/// Creates a file that must not exist yet.
FileResult<> create_new_file(const fs::path& path, std::string_view bytes, mode_t mode = 0666);

/// Creates the folder and its missing parents.
FileResult<> create_dirs(const fs::path& path, mode_t mode = 0777);
FileResult<> remove_file(const fs::path& path);
/// Sets a folder of secrets back to mode 0700 and to the user as its owner, where it has strayed
/// from them, and says what it set back. A missing folder has nothing to keep; a link or another
/// kind of file is refused, as its target would be changed instead.
Result<std::vector<std::string>> keep_private(const fs::path& folder);
/// Removes a folder with all that it holds; links are not followed. A missing one is no failure.
FileResult<> remove_tree(const fs::path& path);
FileResult<> rename_file(const fs::path& from, const fs::path& to);
/// The paths of the folder's entries, in the order in which the system lists them.
FileResult<std::vector<fs::path>> list_dir(const fs::path& folder);
/// The same, with none for a folder that cannot be listed.
std::vector<fs::path> entries_of(const fs::path& folder);

struct FileInfo {
  fs::file_type type;
  std::uint64_t size;
  WallTime modified;
  mode_t permissions;

  bool is_file() const { return type == fs::file_type::regular; }
  bool is_dir() const { return type == fs::file_type::directory; }
  bool is_link() const { return type == fs::file_type::symlink; }
};

FileResult<FileInfo> file_info(const fs::path& path);
/// As `file_info`, but describes a link itself.
FileResult<FileInfo> link_info(const fs::path& path);
/// What the open descriptor is.
FileResult<FileInfo> file_info(const File& file);
/// What stands at `name` in the open folder `folder`; a link is described itself.
FileResult<FileInfo> link_info_at(const File& folder, const fs::path& name);
bool path_exists(const fs::path& path);
bool is_file(const fs::path& path);
bool is_dir(const fs::path& path);

/// The absolute path with links, "." and ".." resolved. Fails when it does not exist.
FileResult<fs::path> canonical_path(const fs::path& path);
/// Whether `path` is `folder` or lies below it, comparing components as they are written.
bool is_within(const fs::path& path, const fs::path& folder);
/// The last component, passing over a final "/" or "/."; none for "", "/" and a final "..".
std::optional<std::string> file_name(const fs::path& path);
/// What follows the last "." of the file name, as written; empty for none and for ".profile".
std::string extension(const fs::path& path);
/// The same in lower case; empty when it is not valid UTF-8.
std::string lower_extension(const fs::path& path);
/// The path as valid UTF-8, for messages and JSON.
std::string path_text(const fs::path& path);
/// An id from outside, made harmless as part of a file name: "/" and NUL become "_".
std::string safe_file_id(std::string_view id);

std::optional<fs::path> home_dir();
/// One of the user's base folders: where the variable, such as XDG_STATE_HOME, names an absolute
/// path, that one, else `fallback` below the home folder.
std::optional<fs::path> user_base_dir(const char* variable, const char* fallback);

/// An exclusive flock(2) on a file, against other threads and other processes.
class FileLock {
 public:
  /// Creates the file when it is missing, and waits for the lock.
  static Result<FileLock> acquire(const fs::path& path, std::stop_token stop = {});
  /// Waits for the lock on a file that the caller opened.
  static Result<FileLock> acquire(File file, std::stop_token stop = {});

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  File file_;
};

/// A fresh folder that only this user can enter, removed with its content when this ends.
class TempDir {
 public:
  /// In the temporary folder, unless `prefix` is an absolute path.
  static FileResult<TempDir> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  explicit TempDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace base
