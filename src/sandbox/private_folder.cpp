#include "sandbox/private_folder.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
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

/// The names in an open folder.
Result<std::vector<std::string>> names_in(const base::File& folder) {
  const int duplicate = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return fail("{}", base::os_error(errno));
  DIR* listing = ::fdopendir(duplicate);
  if (listing == nullptr) {
    ::close(duplicate);
    return fail("{}", base::os_error(errno));
  }
  // The duplicate shares its place in the folder with `folder`, which an earlier listing left at
  // the end.
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (const auto* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

/// Opens the folder `name` in `parent` for listing, never through a link, after giving the user
/// back the rights on it that a command may have taken: the mode is set through the descriptor
/// that names that very folder.
Result<base::File> open_up_at(const base::File& parent, const std::string& name) {
  const base::File handle(
      ::openat(parent.descriptor(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (handle.descriptor() < 0) return fail("{}", base::os_error(errno));
  const auto self = fmt::format("/proc/self/fd/{}", handle.descriptor());
  ::chmod(self.c_str(), S_IRWXU);
  base::File folder(::openat(handle.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.descriptor() < 0) return fail("{}", base::os_error(errno));
  return folder;
}

/// How deep the removal goes before it moves what lies further down up to the top: each level
/// takes a frame of the stack and a descriptor, and a command can make a chain of folders deeper
/// than either allows.
constexpr int REMOVAL_DEPTH = 64;
/// A command beside that still holds a folder of a layer can keep making folders in it; the
/// removal gives up after this many rounds, and the next start tries again.
constexpr int REMOVAL_ROUNDS = 4096;

/// Removes what `folder`, `depth` levels below `top`, holds, by descriptor: a folder in it that a
/// command swaps for a link meanwhile is removed as a link, and nothing beyond it is reached. A
/// folder found at the deepest level is moved up into `top` instead, and `deferred` says so.
Result<> empty_below(const base::File& top, const base::File& folder, int depth, bool& deferred) {
  for (const auto& name : TRY(names_in(folder))) {
    if (::unlinkat(folder.descriptor(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR) return fail("{}: {}", name, base::os_error(errno));
    if (depth == REMOVAL_DEPTH) {
      const auto raised = base::to_hex(base::random_bytes(8));
      if (::renameat(folder.descriptor(), name.c_str(), top.descriptor(), raised.c_str()) != 0)
        return fail("{}: {}", name, base::os_error(errno));
      deferred = true;
      continue;
    }
    const auto inner = TRY(open_up_at(folder, name));
    TRY(empty_below(top, inner, depth + 1, deferred));
    if (::unlinkat(folder.descriptor(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return fail("{}: {}", name, base::os_error(errno));
  }
  return {};
}

/// Removes all that `folder` holds, however deep.
Result<> empty_folder(const base::File& folder) {
  for (int round = 0; round < REMOVAL_ROUNDS; ++round) {
    bool deferred = false;
    TRY(empty_below(folder, folder, 0, deferred));
    if (!deferred) return {};
  }
  return fail("its folders keep coming");
}

/// Removes the folder at `path` that `held` has open, with all it holds.
Result<> remove_held(const fs::path& path, const base::File& held) {
  TRY(empty_folder(held));
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail("{}", base::os_error(errno));
  return {};
}

/// Removes the folder at `entry` with all it holds when no core holds it, and, with `quiet_since`,
/// only when its entries have not changed since then.
bool remove_unheld(const fs::path& entry, std::optional<base::WallTime> quiet_since = {}) {
  const auto held = hold(entry, WithoutLocks::Refuse);
  if (!held) return false;
  if (quiet_since) {
    const auto info = base::file_info(*held);
    if (!info || info->modified > *quiet_since) return false;
  }
  if (const auto gone = remove_held(entry, *held); !gone) {
    LOG.warn("Cannot remove {}: {}", base::path_text(entry), gone.error());
    return false;
  }
  return true;
}

/// Earlier versions kept a script's files aside in folders `staged-XXXXXX` (mkdtemp's pattern)
/// right in the private folder, held by nothing: one that a killed core left stayed for good.
bool is_flat_staged(const fs::path& entry) {
  constexpr std::string_view PREFIX = "staged-";
  constexpr std::size_t RANDOM_CHARS = 6;
  const auto name = entry.filename().native();
  return name.starts_with(PREFIX) && name.size() == PREFIX.size() + RANDOM_CHARS &&
         std::ranges::all_of(std::string_view(name).substr(PREFIX.size()),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

/// A core of such a version may run beside this one, and uses its folder for a moment only.
constexpr std::chrono::hours FLAT_STAGED_QUIET(1);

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
  if (const auto gone = remove_held(path_, hold_); !gone)
    LOG.warn("Cannot remove {}: {}", base::path_text(path_), gone.error());
  // `hold_` is released only now, so that nobody else removes the folder while this does.
}

std::size_t remove_leftovers(std::stop_token stop) {
  std::size_t removed = 0;
  for (const auto kind : {LAYERS, STAGED, TEMPORARY}) {
    const auto parent = private_parent(kind);
    if (!parent) return removed;
    for (const auto& entry : base::entries_of(*parent)) {
      if (stop.stop_requested()) return removed;
      // A folder in use is held by the core that uses it; anything else here is not a folder of
      // ours, and stays.
      if (remove_unheld(entry)) ++removed;
    }
  }
  const auto quiet_since = base::wall_now() - FLAT_STAGED_QUIET;
  for (const auto& entry : base::entries_of(platform::private_dirs().front())) {
    if (stop.stop_requested()) return removed;
    if (is_flat_staged(entry) && remove_unheld(entry, quiet_since)) ++removed;
  }
  return removed;
}

}  // namespace velmar_desktop::sandbox
