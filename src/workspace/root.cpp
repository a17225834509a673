#include "workspace/root.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/text.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools {
namespace {

constexpr std::size_t TEMP_NAME_RANDOM_BYTES = 8;

std::unexpected<base::FileError> system_failure(int code = errno) {
  return std::unexpected(base::FileError::from_errno(code));
}

/// A way out of the root, whether from the path or from a link swapped in after the check.
std::unexpected<base::FileError> outside_failure() {
  return std::unexpected(base::FileError{base::FileError::Kind::Other, OUTSIDE_WORKSPACE});
}

/// O_TMPFILE holds the bits of O_DIRECTORY.
bool creates(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

base::FileResult<> checked(int status) {
  if (status != 0) return system_failure();
  return {};
}

/// The path's names, with "." left out. An empty path is the folder itself.
std::vector<std::string> names_of(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") names.push_back(part.native());
  }
  return names;
}

/// Without openat2, a name is taken only where it is no link: the paths given here were made
/// canonical by a check, so a link on the way is one that appeared after it.
base::FileResult<base::File> open_without_links(const base::File& folder, const fs::path& path,
                                                int flags, mode_t mode) {
  const auto names = names_of(path);
  if (names.empty()) return base::File::open_at(folder, ".", flags, mode);
  std::optional<base::File> reached;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (names[i] == "..") return outside_failure();
    reached = TRY(base::File::open_at(reached ? *reached : folder, names[i],
                                      O_PATH | O_DIRECTORY | O_NOFOLLOW));
  }
  if (names.back() == "..") return outside_failure();
  return base::File::open_at(reached ? *reached : folder, names.back(), flags | O_NOFOLLOW, mode);
}

/// The permissions that a new copy of the file at `slot` takes, as `write_file_atomic` gives them.
base::WriteOptions options_for(const WriteSlot& slot, const base::WriteOptions& options) {
  auto effective = options;
  if (const auto old = slot.existing(); !effective.permissions && old && old->is_file()) {
    effective.permissions = old->permissions;
  }
  return effective;
}

base::FileResult<> fill(const base::File& file, std::string_view bytes,
                        const base::WriteOptions& options) {
  if (options.permissions) TRY(checked(::fchmod(file.descriptor(), *options.permissions)));
  TRY(file.write(bytes));
  return options.durable ? checked(::fsync(file.descriptor())) : base::FileResult<>();
}

std::string temp_name() {
  return fmt::format(".velmar-{}.tmp", base::to_hex(base::random_bytes(TEMP_NAME_RANDOM_BYTES)));
}

/// Gives an unnamed file a name in `folder`. Unprivileged processes do it through /proc.
base::FileResult<> link_unnamed(const base::File& file, const base::File& folder,
                                const std::string& name) {
  const auto self = fmt::format("/proc/self/fd/{}", file.descriptor());
  if (::linkat(AT_FDCWD, self.c_str(), folder.descriptor(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return {};
  }
  return checked(::linkat(file.descriptor(), "", folder.descriptor(), name.c_str(), AT_EMPTY_PATH));
}

/// Moves the file named `from` onto the slot's name, and removes it when that fails.
base::FileResult<> rename_into(const WriteSlot& slot, const std::string& from) {
  if (::renameat(slot.folder.descriptor(), from.c_str(), slot.folder.descriptor(),
                 slot.name.c_str()) == 0) {
    return {};
  }
  const int code = errno;
  ::unlinkat(slot.folder.descriptor(), from.c_str(), 0);
  return system_failure(code);
}

/// The bytes go into a file without a name, which gets one only when it is whole.
/// Gives false, before anything is written, where the filesystem has no unnamed files.
base::FileResult<bool> write_unnamed(const WriteSlot& slot, std::string_view bytes,
                                     const base::WriteOptions& options) {
  const int descriptor = ::openat(slot.folder.descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                                  options.permissions ? 0600 : 0666);
  if (descriptor < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    return system_failure();
  }
  const base::File file(descriptor);
  TRY(fill(file, bytes, options));
  const auto name = temp_name();
  if (!link_unnamed(file, slot.folder, name)) return false;
  TRY(rename_into(slot, name));
  return true;
}

base::FileResult<> write_named(const WriteSlot& slot, std::string_view bytes,
                               const base::WriteOptions& options) {
  const auto name = temp_name();
  const auto file = TRY(base::File::open_at(slot.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                            options.permissions ? 0600 : 0666));
  if (auto filled = fill(file, bytes, options); !filled) {
    ::unlinkat(slot.folder.descriptor(), name.c_str(), 0);
    return filled;
  }
  return rename_into(slot, name);
}

}  // namespace

base::FileResult<base::File> open_beneath(const base::File& folder, const fs::path& path,
                                          int flags, mode_t mode) {
  if (path.native().contains('\0')) {
    return std::unexpected(base::FileError{base::FileError::Kind::Other,
                                           "file name contained an unexpected NUL byte"});
  }
  const auto* name = path.empty() ? "." : path.c_str();
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = creates(flags) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  while (true) {
    const auto descriptor = ::syscall(SYS_openat2, folder.descriptor(), name, &how, sizeof how);
    if (descriptor >= 0) return base::File(static_cast<int>(descriptor));
    if (errno == EINTR || errno == EAGAIN) continue;
    // A sandbox around this process may refuse the call it does not know.
    if (errno == ENOSYS || errno == EPERM) return open_without_links(folder, path, flags, mode);
    if (errno == EXDEV) return outside_failure();
    return system_failure();
  }
}

base::FileResult<base::File> WriteSlot::open_existing(int flags) const {
  return base::File::open_at(folder, name, flags | O_NOFOLLOW | O_NONBLOCK);
}

std::optional<base::FileInfo> WriteSlot::existing() const {
  auto info = base::link_info_at(folder, name);
  if (!info) return std::nullopt;
  return *info;
}

base::FileResult<> WriteSlot::write(std::string_view bytes,
                                    const base::WriteOptions& options) const {
  const auto effective = options_for(*this, options);
  if (TRY(write_unnamed(*this, bytes, effective))) return {};
  return write_named(*this, bytes, effective);
}

base::FileResult<> WriteSlot::remove() const {
  return checked(::unlinkat(folder.descriptor(), name.c_str(), 0));
}

Result<WorkspaceRoot> WorkspaceRoot::open(const fs::path& workspace) {
  auto path = TRY(with_context(base::canonical_path(workspace), "Invalid workspace"));
  auto handle = TRY(with_context(base::File::open(path, O_PATH | O_DIRECTORY), "Invalid workspace"));
  return WorkspaceRoot(std::move(handle), std::move(path));
}

std::optional<fs::path> WorkspaceRoot::relative(const fs::path& path) const {
  if (!path.is_absolute()) return path;
  if (!base::is_within(path, path_)) return std::nullopt;
  return path.lexically_relative(path_);
}

base::FileResult<base::File> WorkspaceRoot::open(const fs::path& path, int flags) const {
  if (creates(flags)) return system_failure(EINVAL);
  const auto inside = relative(path);
  if (!inside) return outside_failure();
  return open_beneath(handle_, *inside, flags);
}

base::FileResult<std::string> WorkspaceRoot::read(const fs::path& path, std::size_t limit) const {
  const auto file = TRY(open(path, O_RDONLY | O_NONBLOCK));
  const auto info = TRY(base::file_info(file));
  if (info.is_dir()) return system_failure(EISDIR);
  if (!info.is_file()) {
    return std::unexpected(base::FileError{base::FileError::Kind::Other, "Not a regular file"});
  }
  return file.read(limit);
}

base::FileResult<std::string> WorkspaceRoot::read_text(const fs::path& path) const {
  auto bytes = TRY(read(path));
  if (base::is_valid_utf8(bytes)) return bytes;
  return std::unexpected(
      base::FileError{base::FileError::Kind::InvalidUtf8, "stream did not contain valid UTF-8"});
}

bool WorkspaceRoot::is_dir(const fs::path& path) const {
  const auto file = open(path, O_PATH);
  if (!file) return false;
  const auto info = base::file_info(*file);
  return info && info->is_dir();
}

Result<WriteSlot> WorkspaceRoot::slot(const fs::path& path, bool create_folders) const {
  const auto inside = relative(path);
  if (!inside) return std::unexpected(OUTSIDE_WORKSPACE);
  const auto names = names_of(*inside);
  if (names.empty() || names.back() == "..") return std::unexpected(base::os_error(EISDIR));

  fs::path reached;
  auto folder = TRY(base::File::open_at(handle_, ".", O_PATH | O_DIRECTORY));
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    reached /= names[i];
    auto next = open(reached, O_PATH | O_DIRECTORY);
    if (!next && next.error().kind == base::FileError::Kind::NotFound && create_folders) {
      // Made on the handle of the folder above, which was itself reached beneath the root.
      if (::mkdirat(folder.descriptor(), names[i].c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(base::os_error(errno));
      }
      next = open(reached, O_PATH | O_DIRECTORY);
    }
    folder = TRY(std::move(next));
  }
  return WriteSlot{std::move(folder), names.back(), path.is_absolute() ? path : path_ / path};
}

Result<WriteSlot> checked_write_slot(std::string_view given, const WorkspaceRoot& root,
                                     bool create_folders) {
  const auto joined = TRY(validate_write_path(given, root.path()));
  const auto target = TRY(with_context(resolve_write_target(joined), "Invalid path"));
  return root.slot(target, create_folders);
}

}  // namespace velmar_desktop::tools
