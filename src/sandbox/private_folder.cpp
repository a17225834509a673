#include "sandbox/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "base/hash.h"
#include "base/log.h"
#include "platform/locations.h"

namespace velmar_desktop::sandbox {
namespace {

constexpr base::Logger LOG("velmar_desktop::sandbox");
constexpr int NAME_ATTEMPTS = 8;

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

/// What a file system that keeps no locks (some network ones do not) is given: a folder made there
/// is then never taken for a leftover, and stays as folders did before they were held.
enum class WithoutLocks { Refuse, Accept };

/// Takes the folder's lock at once, and only while `path` still names the folder that was
/// locked: one that was removed between the open and the lock is no longer anybody's.
Result<base::File> hold(const fs::path& path, WithoutLocks without) {
  auto folder = TRY(base::File::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (::flock(folder.descriptor(), LOCK_EX | LOCK_NB) != 0 &&
      (errno == EWOULDBLOCK || without == WithoutLocks::Refuse))
    return fail("{}", base::os_error(errno));
  struct stat locked{};
  struct stat named{};
  if (::fstat(folder.descriptor(), &locked) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      !same_file(locked, named))
    return fail("the folder was replaced");
  return folder;
}

}  // namespace

std::optional<fs::path> private_parent(std::string_view kind) {
  const auto folders = platform::private_dirs();
  if (folders.empty()) return std::nullopt;
  return folders.front() / kind;
}

Result<PrivateFolder> PrivateFolder::create(std::string_view kind) {
  const auto parent = private_parent(kind);
  if (!parent) return fail("no data folder");
  TRY(base::create_dirs(*parent, S_IRWXU));
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    auto path = *parent / base::to_hex(base::random_bytes(8));
    if (::mkdir(path.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      return fail("{}", base::os_error(errno));
    }
    // Until it is held, a core that starts beside may take it for a leftover and remove it.
    if (auto held = hold(path, WithoutLocks::Accept))
      return PrivateFolder(std::move(path), std::move(*held));
    ::rmdir(path.c_str());
  }
  return fail("no fresh folder could be held");
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  open_up(path_);
  base::remove_tree(path_);
  // `hold_` is released only now, so that nobody else removes the folder while this does.
}

void open_up(const fs::path& folder) {
  if (const auto info = base::link_info(folder); !info || !info->is_dir()) return;
  ::fchmodat(AT_FDCWD, folder.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW);
  for (const auto& entry : base::entries_of(folder)) open_up(entry);
}

std::size_t remove_leftovers(std::stop_token stop) {
  std::size_t removed = 0;
  for (const auto kind : {LAYERS, STAGED}) {
    const auto parent = private_parent(kind);
    if (!parent) return removed;
    for (const auto& entry : base::entries_of(*parent)) {
      if (stop.stop_requested()) return removed;
      // A folder in use is held by the core that uses it; anything else here is not a folder of
      // ours, and stays.
      const auto held = hold(entry, WithoutLocks::Refuse);
      if (!held) continue;
      open_up(entry);
      if (const auto gone = base::remove_tree(entry); !gone) {
        LOG.warn("Cannot remove {}: {}", base::path_text(entry), gone.error().message);
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace velmar_desktop::sandbox
