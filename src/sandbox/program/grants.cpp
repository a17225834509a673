#include "sandbox/program/grants.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmar_desktop::sandbox {

namespace fs = std::filesystem;

Finder::Finder() : descriptors_(::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

Finder::~Finder() {
  if (descriptors_ >= 0) ::close(descriptors_);
}

const std::optional<Found>& Finder::find(const fs::path& path) {
  const auto known = found_.find(path);
  if (known != found_.end()) return known->second;
  return found_.emplace(path, look(path)).first->second;
}

std::optional<Found> Finder::look(const fs::path& path) const {
  // Most are folders, which this tells apart in the same call.
  bool folder = true;
  // A path with no link on its way names itself, written plainly, which takes no question to the
  // kernel but whether that is so.
  if (path.is_absolute()) {
    open_how how{.flags = O_PATH | O_DIRECTORY | O_CLOEXEC, .resolve = RESOLVE_NO_SYMLINKS};
    auto plain = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (plain < 0 && errno == ENOTDIR) {
      folder = false;
      how.flags = O_PATH | O_CLOEXEC;
      plain = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    }
    if (plain < 0 && errno == ENOENT) return std::nullopt;
    if (plain >= 0) {
      ::close(static_cast<int>(plain));
      auto written = path.lexically_normal();
      if (!written.has_filename() && written != written.root_path())
        written = written.parent_path();
      return Found{std::move(written), folder};
    }
    folder = true;
  }
  int file = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file < 0 && errno == ENOTDIR) {
    folder = false;
    file = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  }
  if (file < 0) return std::nullopt;
  std::array<char, PATH_MAX> name{};
  const auto length = descriptors_ >= 0 ? ::readlinkat(descriptors_, std::to_string(file).c_str(),
                                                       name.data(), name.size())
                                        : -1;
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

namespace {

void grant_system_paths(Finder& finder, std::vector<Grant>& grants, Access access,
                        std::initializer_list<const char*> paths) {
  for (const auto* path : paths) {
    if (path == nullptr) continue;
    if (const auto& found = finder.find(path)) grants.push_back({access, found->real});
  }
}

void allow(Finder& finder, std::vector<Grant>& grants, const Rule& rule) {
  const auto& name = rule.path.native();
  if (name == "/private/tmp") return grant_system_paths(finder, grants, rule.access, {"/tmp"});
  if (name == "/private/var")
    return grant_system_paths(finder, grants, rule.access, {"/var", std::getenv("TMPDIR")});
  if (name == "/private/var/folders")
    return grant_system_paths(finder, grants, rule.access, {"/var/tmp", std::getenv("TMPDIR")});

  // Rules speak of real paths. One that passes through a link grants nothing, or a link planted
  // by one command would open its target to the next.
  const auto& found = finder.find(rule.path);
  if (!found || found->real / "" != (rule.path / "").lexically_normal()) return;
  if (rule.subtree || !found->folder) grants.push_back({rule.access, found->real});
}

bool is_within(const fs::path& path, const fs::path& folder) {
  return std::ranges::mismatch(folder, path).in1 == folder.end();
}

/// A right cannot be taken back, so a folder above `denied` gives way to its other entries.
void grant_around(std::vector<Grant>& grants, const Grant& grant, const fs::path& denied) {
  if (is_within(grant.path, denied)) return;
  if (!is_within(denied, grant.path)) return grants.push_back(grant);
  std::error_code error;
  for (fs::directory_iterator entry(grant.path, error), end; entry != end; entry.increment(error)) {
    if (!entry->is_symlink(error)) grant_around(grants, {grant.access, entry->path()}, denied);
  }
}

void deny(Finder& finder, std::vector<Grant>& grants, const Rule& rule) {
  std::error_code error;
  const auto& found = finder.find(rule.path);
  const auto real = found ? found->real : fs::weakly_canonical(rule.path, error);
  for (const auto& grant : std::exchange(grants, {})) {
    if (grant.access != rule.access) {
      grants.push_back(grant);
    } else {
      grant_around(grants, grant, error ? rule.path : real);
    }
  }
}

}  // namespace

std::vector<Grant> grants_of(const Policy& policy) {
  // What Linux needs to run anything at all.
  Finder finder;
  std::vector<Grant> grants;
  for (const auto access : {Access::Read, Access::Execute}) {
    grant_system_paths(finder, grants, access, {"/lib", "/lib32", "/lib64", "/sbin"});
  }
  grant_system_paths(finder, grants, Access::Read, {"/proc", "/sys/devices/system/cpu"});
  if (policy.network) grant_system_paths(finder, grants, Access::Read, {"/etc/resolv.conf"});

  for (const auto& rule : policy.rules)
    rule.allow ? allow(finder, grants, rule) : deny(finder, grants, rule);
  return grants;
}

// Each as its access and its path, which holds no NUL, ended by one.
std::string as_bytes(const std::vector<Grant>& grants) {
  std::string bytes;
  for (const auto& grant : grants) {
    bytes += static_cast<char>('0' + static_cast<int>(grant.access));
    bytes += grant.path.native();
    bytes += '\0';
  }
  return bytes;
}

std::vector<Grant> grants_from(std::string_view bytes) {
  std::vector<Grant> grants;
  while (bytes.size() >= 2) {
    const auto end = bytes.find('\0');
    if (end == std::string_view::npos) break;
    grants.push_back(
        {static_cast<Access>(bytes.front() - '0'), fs::path(bytes.substr(1, end - 1))});
    bytes.remove_prefix(end + 1);
  }
  return grants;
}

}  // namespace velmar_desktop::sandbox
