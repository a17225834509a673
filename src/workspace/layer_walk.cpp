/*
 * Helpers for walking an overlay's upper layer one folder at a time. Names from `names_in` can be
 * looked at with `status_at` and entered with `open_folder`, relative to an open descriptor, so
 * renaming a parent folder does not redirect the walk. No state is kept between calls.
 */
#include "workspace/layer_walk.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/scope.h"

namespace velmar_desktop::workspace::layer_walk {
namespace {

/// The overlay marks a folder that hides the lower one's entries with one of these, as "y": the
/// first where it runs in a user namespace.
constexpr std::array OPAQUE_MARKS = {"user.overlay.opaque", "trusted.overlay.opaque"};
constexpr std::int64_t NANOS = 1'000'000'000;

std::unexpected<base::FileError> last_error() {
  return std::unexpected(base::FileError::from_errno(errno));
}

}  // namespace

bool too_deep(const fs::path& relative) {
  // Counts path components: `a/b` is 2, and exactly `MAX_FOLDER_DEPTH` still passes.
  return static_cast<std::size_t>(std::distance(relative.begin(), relative.end())) >
         MAX_FOLDER_DEPTH;
}

std::string too_deep_text() {
  return fmt::format("it lies more than {} folders deep", MAX_FOLDER_DEPTH);
}

ChangeStamp stamp_of(const struct timespec& time) {
  return (time.tv_sec * NANOS) + time.tv_nsec;
}

std::optional<Status> status_at(const base::File& folder, const std::string& name) {
  Status status{};
  // Any failure gives none, not just a missing name.
  if (::fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return status;
}

bool is_whiteout(const Status& status) {
  // Overlayfs records a removal as a character device numbered 0/0.
  return S_ISCHR(status.st_mode) && status.st_rdev == 0;
}

bool is_opaque(const base::File& folder) {
  return std::ranges::any_of(OPAQUE_MARKS, [&](const char* mark) {
    // The spare byte makes a longer value fail the length test, so only exactly "y" counts.
    std::array<char, 2> value{};
    return ::fgetxattr(folder.descriptor(), mark, value.data(), value.size()) == 1 &&
           value[0] == 'y';
  });
}

base::FileResult<std::vector<std::string>> names_in(const base::File& folder) {
  // `closedir` closes the descriptor it was given, so the listing gets a duplicate and `folder`
  // stays open. Both share one read position, hence the rewind before reading.
  const int copy = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    // Taken before `close`, which may overwrite errno.
    const auto failure = last_error();
    ::close(copy);
    return failure;
  }
  const base::OnExit close([&] { ::closedir(listing); });
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (const auto* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::ranges::sort(names);
  return names;
}

base::FileResult<base::File> open_folder(const base::File& folder, const std::string& name) {
  return base::File::open_at(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

}  // namespace velmar_desktop::workspace::layer_walk
