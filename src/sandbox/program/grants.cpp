#include "sandbox/program/grants.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmar_desktop::sandbox {

namespace fs = std::filesystem;

namespace {

/// Absolute, with neither `.` nor `..` nor an empty name nor a separator at its end: the kernel
/// then walks to the path as written, unless a link lies on the way.
bool is_written_plainly(std::string_view name) {
  if (name == "/") return true;
  if (!name.starts_with('/') || name.ends_with('/') || name.ends_with("/.") ||
      name.ends_with("/..")) {
    return false;
  }
  return name.find("//") == std::string_view::npos && name.find("/./") == std::string_view::npos &&
         name.find("/../") == std::string_view::npos;
}

/// The folder that holds what a path written plainly names.
std::string_view parent_of(std::string_view name) {
  return name.substr(0, std::max<std::size_t>(name.rfind('/'), 1));
}

}  // namespace

Finder::Finder() : plain_{{"/", Plainly::Folder}} {}

const std::optional<Found>& Finder::find(const fs::path& path) {
  const auto known = found_.find(path.native());
  if (known != found_.end()) return known->second;
  return found_.emplace(path.native(), look(path)).first->second;
}

fs::path Finder::weakly_real(const fs::path& path) {
  if (const auto& found = find(path)) return found->real;
  // Where nothing stands at a path written plainly with no link on its way, that is what it
  // would name.
  const auto plain = plain_.find(path.native());
  if (plain != plain_.end() && plain->second == Plainly::Missing) return path;
  std::error_code error;
  auto real = fs::weakly_canonical(path, error);
  return error ? path : real;
}

std::optional<Found> Finder::look(const fs::path& path) {
  switch (is_written_plainly(path.native()) ? look_plainly(path.native()) : Plainly::Linked) {
    case Plainly::Missing: return std::nullopt;
    case Plainly::Folder: return Found{path, true};
    case Plainly::File: return Found{path, false};
    case Plainly::Linked: break;
  }
  // Most are folders, which this tells apart in the same call.
  bool folder = true;
  int file = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file < 0 && errno == ENOTDIR) {
    folder = false;
    file = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  }
  if (file < 0) return std::nullopt;
  std::array<char, PATH_MAX> name{};
  const auto length =
      ::readlink(("/proc/self/fd/" + std::to_string(file)).c_str(), name.data(), name.size());
  ::close(file);
  const std::string_view real(name.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
  // Without /proc, or for a name that the kernel cannot give whole, the walk decides.
  if (real.empty() || real.front() != '/' || real.size() == name.size() ||
      real.ends_with(" (deleted)")) {
    std::error_code missing;
    auto walked = fs::canonical(path, missing);
    if (missing) return std::nullopt;
    return Found{std::move(walked), folder};
  }
  return Found{fs::path(real), folder};
}

Finder::Plainly Finder::look_plainly(const std::string& name) {
  // Below a path where nothing stands, nothing does either.
  for (auto above = std::string_view(name); above != "/";) {
    above = parent_of(above);
    const auto known = plain_.find(above);
    if (known != plain_.end() && known->second == Plainly::Missing)
      return remember(name, Plainly::Missing);
  }
  // Below a folder with no link on its way, one question about the last name settles it.
  const auto parent = plain_.find(parent_of(name));
  if (parent != plain_.end() && parent->second == Plainly::Folder) {
    struct statx info{};
    if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) !=
        0) {
      return errno == ENOENT ? remember(name, Plainly::Missing) : Plainly::Linked;
    }
    if (S_ISLNK(info.stx_mode)) return Plainly::Linked;
    return S_ISDIR(info.stx_mode) ? remember(name, Plainly::Folder) : Plainly::File;
  }
  // Most are folders, which this tells apart in the same call.
  open_how how{.flags = O_PATH | O_DIRECTORY | O_CLOEXEC, .resolve = RESOLVE_NO_SYMLINKS};
  auto found = Plainly::Folder;
  auto file = ::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
  if (file < 0 && errno == ENOTDIR) {
    found = Plainly::File;
    how.flags = O_PATH | O_CLOEXEC;
    file = ::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
  }
  // The walk stops at the first name that is missing, and would have stopped at a link before.
  if (file < 0) return errno == ENOENT ? remember(name, Plainly::Missing) : Plainly::Linked;
  ::close(static_cast<int>(file));
  for (auto above = parent_of(name); above != "/"; above = parent_of(above))
    plain_.emplace(above, Plainly::Folder);
  return found == Plainly::Folder ? remember(name, found) : found;
}

Finder::Plainly Finder::remember(const std::string& name, Plainly found) {
  plain_.insert_or_assign(name, found);
  return found;
}

namespace {

void grant_system_paths(Finder& finder, std::vector<Grant>& grants, Access access,
                        std::initializer_list<const char*> paths) {
  for (const auto* path : paths) {
    if (path == nullptr) continue;
    if (const auto& found = finder.find(path)) grants.push_back({access, found->real});
  }
}

void allow(Finder& finder, std::vector<Grant>& grants, const Rule& rule,
           const std::optional<fs::path>& temporary) {
  const auto& name = rule.path.native();
  const char* named_temporary = temporary ? temporary->c_str() : nullptr;
  if (name == "/private/tmp") return grant_system_paths(finder, grants, rule.access, {"/tmp"});
  if (name == "/private/var")
    return grant_system_paths(finder, grants, rule.access, {"/var", named_temporary});
  if (name == "/private/var/folders")
    return grant_system_paths(finder, grants, rule.access, {"/var/tmp", named_temporary});

  // Rules speak of real paths. One that passes through a link grants nothing, or a link planted
  // by one command would open its target to the next.
  const auto& found = finder.find(rule.path);
  if (!found) return;
  if (is_written_plainly(rule.path.native())
          ? found->real.native() != rule.path.native()
          : found->real / "" != (rule.path / "").lexically_normal()) {
    return;
  }
  if (rule.subtree || !found->folder) grants.push_back({rule.access, found->real});
}

/// For paths written plainly, as grants are.
bool is_within(const fs::path& path, const fs::path& folder) {
  const std::string_view name = path.native();
  const std::string_view above = folder.native();
  return name.starts_with(above) &&
         (name.size() == above.size() || above.ends_with('/') || name[above.size()] == '/');
}

bool is_temporary_folder(const fs::path& path) {
  return path == "/tmp" || path == "/var/tmp";
}

bool is_below_temporary_folder(const fs::path& path) {
  return !is_temporary_folder(path) && (is_within(path, "/tmp") || is_within(path, "/var/tmp"));
}

/// A right cannot be taken back, so a folder above `denied` gives way to its other entries; but for
/// a temporary folder of the command's own, which only mounts put the denied path in.
void grant_around(std::vector<Grant>& grants, const Grant& grant, const fs::path& denied,
                  bool own_temporary) {
  if (is_within(grant.path, denied)) return;
  if (!is_within(denied, grant.path) || (own_temporary && is_temporary_folder(grant.path)))
    return grants.push_back(grant);
  std::error_code error;
  for (fs::directory_iterator entry(grant.path, error), end; entry != end; entry.increment(error)) {
    if (!entry->is_symlink(error))
      grant_around(grants, {grant.access, entry->path()}, denied, own_temporary);
  }
}

void deny(Finder& finder, std::vector<Grant>& grants, const Rule& rule, bool own_temporary) {
  const auto real = finder.weakly_real(rule.path);
  for (const auto& grant : std::exchange(grants, {})) {
    if (grant.access != rule.access) {
      grants.push_back(grant);
    } else {
      grant_around(grants, grant, real, own_temporary);
    }
  }
}

/// The paths below the host's temporary folders that the policy keeps from writing at the end,
/// but those that a grant opens again.
std::vector<fs::path> sealed_folders(Finder& finder, const Policy& policy,
                                     const std::vector<Grant>& grants) {
  std::vector<fs::path> sealed;
  for (const auto& rule : policy.rules) {
    if (rule.access != Access::Write) continue;
    const auto& found = finder.find(rule.path);
    if (!found || !is_below_temporary_folder(found->real)) continue;
    if (!rule.allow) {
      if (std::ranges::find(sealed, found->real) == sealed.end()) sealed.push_back(found->real);
    } else {
      std::erase(sealed, found->real);
    }
  }
  std::erase_if(sealed, [&](const fs::path& path) {
    return std::ranges::any_of(grants, [&](const Grant& grant) {
      return grant.access == Access::Write && grant.path == path;
    });
  });
  return sealed;
}

std::vector<fs::path> closed_folders(Finder& finder, const Policy& policy) {
  std::vector<fs::path> folders;
  for (const auto& rule : policy.rules) {
    if (rule.allow || rule.access != Access::Read) continue;
    if (const auto& found = finder.find(rule.path); found && found->folder)
      folders.push_back(found->real);
  }
  return folders;
}

std::vector<fs::path> session_socket_folders(Finder& finder) {
  std::vector<fs::path> named = {"/run/user/" + std::to_string(::getuid()), "/tmp/.X11-unix",
                                 "/tmp/.ICE-unix", "/run/dbus"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) named.emplace_back(runtime);
  if (const char* agent = std::getenv("SSH_AUTH_SOCK"))
    named.push_back(fs::path(agent).parent_path());
  // A list of addresses, such as unix:path=/run/user/1000/bus,guid=…;unix:abstract=…
  const std::string_view bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ?: "";
  for (std::size_t at = bus.find("unix:path="); at != std::string_view::npos;
       at = bus.find("unix:path=", at + 1)) {
    const auto path = bus.substr(at + 10, bus.find_first_of(",;", at) - at - 10);
    named.push_back(fs::path(path).parent_path());
  }
  std::vector<fs::path> folders;
  for (const auto& path : named) {
    if (path.is_relative()) continue;
    const auto& found = finder.find(path);
    if (found && found->folder && std::ranges::find(folders, found->real) == folders.end())
      folders.push_back(found->real);
  }
  return folders;
}

/// How each path of a plan is marked in its bytes: a grant by its access.
constexpr char CLOSED = 'c';
constexpr char SOCKETS = 's';
constexpr char SEALED = 'r';

}  // namespace

std::vector<Grant> grants_of(Finder& finder, const Policy& policy,
                             const std::optional<fs::path>& temporary, bool own_temporary) {
  // What Linux needs to run anything at all.
  std::vector<Grant> grants;
  for (const auto access : {Access::Read, Access::Execute}) {
    grant_system_paths(finder, grants, access, {"/lib", "/lib32", "/lib64", "/sbin"});
  }
  grant_system_paths(finder, grants, Access::Read, {"/proc", "/sys/devices/system/cpu"});
  if (policy.network) grant_system_paths(finder, grants, Access::Read, {"/etc/resolv.conf"});

  for (const auto& rule : policy.rules)
    rule.allow ? allow(finder, grants, rule, temporary) : deny(finder, grants, rule, own_temporary);
  // A path granted twice, as /tmp where TMPDIR names it, would be mounted twice.
  std::vector<Grant> once;
  for (auto& grant : grants) {
    const auto same = [&](const Grant& kept) {
      return kept.access == grant.access && kept.path.native() == grant.path.native();
    };
    if (std::ranges::none_of(once, same)) once.push_back(std::move(grant));
  }
  return once;
}

Plan plan_of(Finder& finder, const Policy& policy, const std::optional<fs::path>& temporary,
             bool own_temporary) {
  // The folders to close were found on the way to the grants.
  Plan plan{.grants = grants_of(finder, policy, temporary, own_temporary)};
  if (own_temporary) plan.sealed = sealed_folders(finder, policy, plan.grants);
  plan.closed = closed_folders(finder, policy);
  // Without the network no socket can be made at all.
  if (policy.network) plan.sockets = session_socket_folders(finder);
  return plan;
}

// Each path as its mark and itself, which holds no NUL, ended by one.
std::string as_bytes(const Plan& plan) {
  std::string bytes;
  const auto add = [&](char mark, const fs::path& path) {
    bytes += mark;
    bytes += path.native();
    bytes += '\0';
  };
  for (const auto& grant : plan.grants)
    add(static_cast<char>('0' + static_cast<int>(grant.access)), grant.path);
  for (const auto& folder : plan.closed) add(CLOSED, folder);
  for (const auto& folder : plan.sockets) add(SOCKETS, folder);
  for (const auto& folder : plan.sealed) add(SEALED, folder);
  return bytes;
}

Plan plan_from(std::string_view bytes) {
  Plan plan;
  while (bytes.size() >= 2) {
    const auto end = bytes.find('\0');
    if (end == std::string_view::npos) break;
    const char mark = bytes.front();
    fs::path path(bytes.substr(1, end - 1));
    if (mark == CLOSED) {
      plan.closed.push_back(std::move(path));
    } else if (mark == SOCKETS) {
      plan.sockets.push_back(std::move(path));
    } else if (mark == SEALED) {
      plan.sealed.push_back(std::move(path));
    } else {
      plan.grants.push_back({static_cast<Access>(mark - '0'), std::move(path)});
    }
    bytes.remove_prefix(end + 1);
  }
  return plan;
}

}  // namespace velmar_desktop::sandbox
