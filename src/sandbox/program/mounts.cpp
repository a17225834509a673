#include "sandbox/program/mounts.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox/program/grants.h"
#include "sandbox/program/namespaces.h"
#include "sandbox/program/paths.h"

namespace velmar_desktop::sandbox {
namespace {

namespace fs = std::filesystem;

long checked(long result, const char* step) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), step);
  return result;
}

/// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(long descriptor) : descriptor_(static_cast<int>(descriptor)) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }
  std::string proc_path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

 private:
  int descriptor_;
};

/// The file or folder at `path` itself, reached without following a link, so that a link that a
/// command planted cannot bring another folder into view.
Descriptor open_exact(const fs::path& path) {
  open_how how{.flags = O_PATH | O_CLOEXEC, .resolve = RESOLVE_NO_SYMLINKS};
  return Descriptor(
      checked(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how), path.c_str()));
}

/// A detached copy of the mounts at and below `path`, with their own flags.
Descriptor clone_tree(const fs::path& path) {
  const auto file = open_exact(path);
  return Descriptor(
      checked(::syscall(SYS_open_tree, file.get(), "",
                        OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_EMPTY_PATH),
              "open_tree"));
}

/// As `clone_tree`, but none when nothing stands at `path` any more: a grant of each entry of a
/// shared folder such as /tmp names what other programs may remove meanwhile, and what is gone
/// needs no grant.
std::optional<Descriptor> clone_tree_if_there(const fs::path& path) {
  open_how how{.flags = O_PATH | O_CLOEXEC, .resolve = RESOLVE_NO_SYMLINKS};
  const auto file = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (file < 0 && errno == ENOENT) return std::nullopt;
  const Descriptor opened(checked(file, path.c_str()));
  return Descriptor(
      checked(::syscall(SYS_open_tree, opened.get(), "",
                        OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_EMPTY_PATH),
              "open_tree"));
}

void make_read_only(int at, const char* path, unsigned flags) {
  mount_attr attributes{.attr_set = MOUNT_ATTR_RDONLY};
  checked(
      ::syscall(SYS_mount_setattr, at, path, flags | AT_RECURSIVE, &attributes, sizeof attributes),
      "mount_setattr");
}

/// Mounts `tree` at `where`. A place that another program removed since the copy was taken stays
/// away, as `clone_tree_if_there` lets it: what is gone needs no grant, and the tree around it is
/// read-only.
void attach_if_there(const Descriptor& tree, const fs::path& where) {
  const auto moved =
      ::syscall(SYS_move_mount, tree.get(), "", AT_FDCWD, where.c_str(), MOVE_MOUNT_F_EMPTY_PATH);
  if (moved < 0 && errno == ENOENT) return;
  checked(moved, "move_mount");
}

Descriptor open_folder(const fs::path& path) {
  return Descriptor(checked(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), "open"));
}

/// Paths are handed over as descriptors, so that no character of theirs can read as a separator.
void mount_overlay(const fs::path& lower, const fs::path& upper, const fs::path& work,
                   const fs::path& where) {
  const auto lower_folder = open_folder(lower);
  const auto upper_folder = open_folder(upper);
  const auto work_folder = open_folder(work);
  // Trusted attributes are the host's root's alone; in a user namespace they are the user's. They
  // also keep metacopy off: every file of the upper layer holds its own bytes.
  const auto options = "lowerdir=" + lower_folder.proc_path() +
                       ",upperdir=" + upper_folder.proc_path() +
                       ",workdir=" + work_folder.proc_path() + ",userxattr";
  // The layer is scratch, which the core commits with the durability it wants: without
  // "volatile", the overlay's end waits for every unwritten byte of the upper file system, the
  // command's and everyone else's. Kernels before 5.10 do not know it.
  if (::mount("overlay", where.c_str(), "overlay", 0, (options + ",volatile").c_str()) == 0) return;
  checked(::mount("overlay", where.c_str(), "overlay", 0, options.c_str()), "overlay");
}

struct Placed {
  fs::path where;
  Descriptor tree;
};

constexpr std::pair<const char*, const char*> TEMPORARY_FOLDERS[] = {{"/tmp", "tmp"},
                                                                     {"/var/tmp", "var-tmp"}};

bool is_in_temporary_folder(const fs::path& path) {
  return std::ranges::any_of(TEMPORARY_FOLDERS,
                             [&](const auto& folder) { return is_within(path, folder.first); });
}

/// A copy of the command's own folder that stands for the host's temporary folder at `path`, if
/// it is one, made when missing: by the first command of the folder, which the others find.
std::optional<Descriptor> own_temporary_tree(const fs::path& temporary, const fs::path& path) {
  for (const auto& [host, own] : TEMPORARY_FOLDERS) {
    if (path != host) continue;
    const auto folder = temporary / own;
    if (auto tree = clone_tree_if_there(folder)) return tree;
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) checked(-1, folder.c_str());
    return clone_tree(folder);
  }
  return std::nullopt;
}

/// Whether `path` lies below one of the host's temporary folders, which the command's own then
/// hide: what the command may reach there is bound into its own at the same path.
bool is_below_temporary_folder(const fs::path& path) {
  return is_in_temporary_folder(path) &&
         std::ranges::none_of(TEMPORARY_FOLDERS,
                              [&](const auto& folder) { return path == folder.first; });
}

/// Opens the folder `name` in `parent`, made when missing. A link or a file that stands in its way,
/// which only a command could have left in its own temporary folder, goes.
Descriptor folder_in(const Descriptor& parent, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const long opened =
        ::openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened >= 0) return Descriptor(opened);
    if (errno == ENOTDIR || errno == ELOOP) {
      checked(::unlinkat(parent.get(), name.c_str(), 0), name.c_str());
    } else if (errno != ENOENT) {
      checked(-1, name.c_str());
    }
    if (::mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0 && errno != EEXIST)
      checked(-1, name.c_str());
  }
  throw std::system_error(EAGAIN, std::generic_category(), name);
}

/// Opens the empty file `name` in `parent`, made when missing, for a file to be bound on. What
/// else stands there, which only a command could have left in its own temporary folder, goes.
Descriptor file_in(const Descriptor& parent, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat status{};
    if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(status.st_mode))
        return Descriptor(
            checked(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC), "open"));
      checked(::unlinkat(parent.get(), name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0),
              name.c_str());
    }
    const int made =
        ::openat(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 S_IRUSR | S_IWUSR);
    if (made >= 0) ::close(made);
  }
  throw std::system_error(EAGAIN, std::generic_category(), name);
}

/// The place for a bind of `tree` at `path` below a temporary folder that the command's own stands
/// for, walked through no link: what is missing in the command's own is made there, but within
/// what `bound` names, copies of the host's folders, nothing is made or removed. None where
/// something there is gone meanwhile, which then needs no grant.
std::optional<Descriptor> mount_point_below_temporary(const Descriptor& tree, const fs::path& path,
                                                      const std::vector<fs::path>& bound) {
  struct stat status{};
  checked(::fstat(tree.get(), &status), "fstat");
  const auto last = std::prev(path.end());
  auto at = *path.begin() / *std::next(path.begin());
  auto folder = open_exact(at);
  for (auto part = std::next(path.begin(), 2); part != path.end(); ++part) {
    const bool in_copy =
        std::ranges::any_of(bound, [&](const fs::path& each) { return is_within(at, each); });
    const bool file = part == last && !S_ISDIR(status.st_mode);
    at /= *part;
    if (!in_copy) {
      folder = file ? file_in(folder, part->native()) : folder_in(folder, part->native());
      continue;
    }
    const long opened = ::openat(folder.get(), part->c_str(),
                                 O_PATH | O_NOFOLLOW | O_CLOEXEC | (file ? 0 : O_DIRECTORY));
    if (opened < 0 && errno == ENOENT) return std::nullopt;
    folder = Descriptor(checked(opened, at.c_str()));
  }
  return folder;
}

/// Mounts `tree` at `where`, below the command's own temporary folder, where a place is made for
/// it unless it lies within one of the copies `bound` there.
void attach_below_temporary(const Descriptor& tree, const fs::path& where,
                            const std::vector<fs::path>& bound) {
  const auto place = mount_point_below_temporary(tree, where, bound);
  if (!place) return;
  checked(::syscall(SYS_move_mount, tree.get(), "", place->get(), "",
                    MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH),
          "move_mount");
}

void hide(const fs::path& folder) {
  const auto place = open_exact(folder);
  checked(::mount("tmpfs", place.proc_path().c_str(), "tmpfs",
                  MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,nr_inodes=1,mode=0500"),
          "tmpfs");
}

/// As `hide`, where something stands at `folder` still: below the command's own temporary folder,
/// only what was bound there does.
void hide_if_there(const fs::path& folder) {
  open_how how{.flags = O_PATH | O_CLOEXEC, .resolve = RESOLVE_NO_SYMLINKS};
  const auto file = ::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
  if (file < 0 && errno == ENOENT) return;
  if (file >= 0) ::close(static_cast<int>(file));
  hide(folder);
}

/// Places read-only copies of what the plan lets a command only read or run below the host's
/// temporary folders, which its own stand for; one within another needs no copy of its own, nor
/// one within a writable grant or the overlay, which are placed already.
void place_readable_below_temporary(const Plan& plan, const std::vector<fs::path>& writable,
                                    const std::function<bool(const fs::path&)>& in_overlay,
                                    std::vector<Placed>& placed) {
  std::vector<fs::path> readable;
  for (const auto& grant : plan.grants) {
    if (grant.access != Access::Write && is_below_temporary_folder(grant.path) &&
        !in_overlay(grant.path) && std::ranges::find(readable, grant.path) == readable.end())
      readable.push_back(grant.path);
  }
  for (const auto& path : readable) {
    const auto covered = [&](const fs::path& other) {
      return other != path && is_below_temporary_folder(other) && is_within(path, other);
    };
    if (std::ranges::find(writable, path) != writable.end() ||
        std::ranges::any_of(writable, covered) || std::ranges::any_of(readable, covered))
      continue;
    auto tree = clone_tree_if_there(path);
    if (!tree) continue;
    make_read_only(tree->get(), "", AT_EMPTY_PATH);
    placed.push_back({path, std::move(*tree)});
  }
}

/// The grant of the command's own temporary folder holds all that is bound within it, so what the
/// policy keeps from writing there is kept read-only by its mount, where it is in view.
void place_sealed_below_temporary(const Plan& plan, std::vector<Placed>& placed) {
  for (const auto& path : plan.sealed) {
    const bool in_view = std::ranges::any_of(placed, [&](const Placed& each) {
      return is_below_temporary_folder(each.where) && is_within(path, each.where);
    });
    if (!in_view) continue;
    if (auto tree = clone_tree_if_there(path)) {
      make_read_only(tree->get(), "", AT_EMPTY_PATH);
      placed.push_back({path, std::move(*tree)});
    }
  }
}

/// Mounts each copy at its place, a folder's before those of what lies within it.
void attach_all(std::vector<Placed>& placed, bool own_temporary) {
  std::ranges::stable_sort(placed, {}, [](const Placed& each) { return depth_of(each.where); });
  std::vector<fs::path> bound;
  for (const auto& each : placed) {
    if (!own_temporary || !is_below_temporary_folder(each.where)) {
      attach_if_there(each.tree, each.where);
      continue;
    }
    attach_below_temporary(each.tree, each.where, bound);
    bound.push_back(each.where);
  }
}

}  // namespace

void arrange_mounts(const Plan& plan, const std::optional<Overlay>& overlay,
                    const std::optional<fs::path>& temporary) {
  std::error_code lost;
  const auto working_folder = fs::current_path(lost);
  // Nothing done here may reach the namespace that this one was copied from: the caller's first
  // mount made them all private.

  std::vector<fs::path> writable;
  for (const auto& grant : plan.grants) {
    // A path that two grants name is mounted once.
    if (grant.access == Access::Write && std::ranges::find(writable, grant.path) == writable.end())
      writable.push_back(grant.path);
  }
  std::optional<fs::path> folder;
  if (overlay) folder = fs::canonical(overlay->folder);
  const auto own_files = folder ? *folder / ".velmar" : fs::path();
  const auto in_overlay = [&](const fs::path& path) {
    return folder && is_within(path, *folder) && !is_within(path, own_files);
  };

  // The host's temporary folders are shared with every program of the user, whose files and
  // sockets there a command could reach while they use them; it gets folders of its own in their
  // place, wherever the workspace and the installation lie. What the command may reach below them,
  // the workspace or its overlay, the installation and any other grant, is bound into its own at
  // the same path.
  const bool own_temporary = temporary.has_value();
  const auto below_own_temporary = [&](const fs::path& path) {
    return own_temporary && is_below_temporary_folder(path);
  };

  // Copies are taken before the whole tree turns read-only, and keep their flags.
  std::vector<Placed> placed;
  for (const auto& path : writable) {
    if (in_overlay(path)) continue;
    if (auto own = own_temporary ? own_temporary_tree(*temporary, path) : std::nullopt) {
      placed.push_back({path, std::move(*own)});
      continue;
    }
    if (auto tree = clone_tree_if_there(path)) placed.push_back({path, std::move(*tree)});
  }
  if (own_temporary) place_readable_below_temporary(plan, writable, in_overlay, placed);
  if (folder) {
    std::error_code missing;
    if (fs::symlink_status(own_files, missing).type() == fs::file_type::directory) {
      auto real = clone_tree(own_files);
      const bool granted = std::ranges::any_of(
          writable, [&](const fs::path& path) { return is_within(own_files, path); });
      if (!granted) make_read_only(real.get(), "", AT_EMPTY_PATH);
      placed.push_back({own_files, std::move(real)});
    }
    mount_overlay(*folder, overlay->upper, overlay->work, *folder);
    // A workspace whose grant gave way to its entries, around what the policy keeps from writing
    // within it, has only them bound into the command's own temporary folder, and the folders on
    // their way would be made there anew: what the command wrote in those would be kept from the
    // overlay and lost. The overlay stands below them read-only, as it does where the whole tree
    // is the host's.
    if (below_own_temporary(*folder) && std::ranges::find(writable, *folder) == writable.end()) {
      auto read_only_overlay = clone_tree(*folder);
      make_read_only(read_only_overlay.get(), "", AT_EMPTY_PATH);
      placed.push_back({*folder, std::move(read_only_overlay)});
    }
    for (const auto& path : writable) {
      if (!in_overlay(path)) continue;
      if (auto tree = clone_tree_if_there(path)) placed.push_back({path, std::move(*tree)});
    }
  }
  if (own_temporary) place_sealed_below_temporary(plan, placed);

  make_read_only(AT_FDCWD, "/", 0);
  attach_all(placed, own_temporary);
  for (const auto& closed : plan.closed)
    below_own_temporary(closed) ? hide_if_there(closed) : hide(closed);
  for (const auto& sockets : plan.sockets) {
    // Such a folder that holds what the command may write, as a temporary folder within the
    // session's, stays; Landlock still keeps its sockets closed where the kernel can.
    const bool holds_grant = std::ranges::any_of(
        writable, [&](const fs::path& path) { return is_within(path, sockets); });
    if (holds_grant || sockets == fs::path("/") || (folder && is_within(*folder, sockets)))
      continue;
    below_own_temporary(sockets) ? hide_if_there(sockets) : hide(sockets);
  }
  // The working folder is still the one below the new mounts. One in the host's temporary folders
  // that nothing bound into the command's own shows is out of its view, and it starts at the root.
  if (!working_folder.empty() && ::chdir(working_folder.c_str()) != 0) {
    if (errno != ENOENT || !below_own_temporary(working_folder)) checked(-1, "chdir");
    checked(::chdir("/"), "chdir");
  }
}

void mount_own_shared_memory() {
  // A folder of the system, which no command can swap for a link.
  if (::access(SHARED_MEMORY, F_OK) != 0) return;
  checked(::mount("tmpfs", SHARED_MEMORY, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  "size=64m,nr_inodes=4096,mode=1777"),
          "tmpfs");
}

int own_message_queues() {
  const int context = ::fsopen("mqueue", FSOPEN_CLOEXEC);
  if (context < 0) return -1;
  int root = -1;
  if (::fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0)
    root = ::fsmount(context, FSMOUNT_CLOEXEC,
                     MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC);
  ::close(context);
  return root;
}

bool mount_own_proc(bool read_only) {
  return ::mount("proc", "/proc", "proc",
                 MS_NOSUID | MS_NODEV | MS_NOEXEC | (read_only ? MS_RDONLY : 0), nullptr) == 0;
}

void seal(const fs::path& folder) {
  make_read_only(AT_FDCWD, folder.c_str(), 0);
}

bool overlay_works_in(const fs::path& folder) {
  auto pattern = (folder / ".velmar-probe-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  const fs::path root = pattern;
  std::error_code error;
  for (const auto* part : {"lower/folder", "upper", "work", "merged"})
    fs::create_directories(root / part, error);
  {
    const Descriptor made(::creat((root / "lower/file").c_str(), 0600));
  }

  const pid_t child = fork_into_namespaces(/*network=*/true);
  if (child == 0) {
    // A removed file and a folder made anew need whiteouts and the overlay's attributes.
    const bool works = [&] {
      try {
        checked(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "private mounts");
        mount_overlay(root / "lower", root / "upper", root / "work", root / "merged");
      } catch (const std::system_error&) {
        return false;
      }
      const auto merged = root / "merged";
      return ::unlink((merged / "file").c_str()) == 0 &&
             ::rmdir((merged / "folder").c_str()) == 0 &&
             ::mkdir((merged / "folder").c_str(), 0700) == 0 &&
             ::access((merged / "file").c_str(), F_OK) != 0;
    }();
    ::_exit(works ? 0 : 1);
  }
  int status = 1;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The overlay leaves its own folder of work without rights.
  ::chmod((root / "work/work").c_str(), 0700);
  fs::remove_all(root, error);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmar_desktop::sandbox
