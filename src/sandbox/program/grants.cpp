#include "sandbox/program/grants.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace velmar_desktop::sandbox {
namespace {

namespace fs = std::filesystem;

void grant_system_paths(std::vector<Grant>& grants, Access access,
                        std::initializer_list<const char*> paths) {
  for (const auto* path : paths) {
    std::error_code missing;
    auto real = path != nullptr ? fs::canonical(path, missing) : fs::path();
    if (!real.empty()) grants.push_back({access, std::move(real)});
  }
}

void allow(std::vector<Grant>& grants, const Rule& rule) {
  const auto& name = rule.path.native();
  if (name == "/private/tmp") return grant_system_paths(grants, rule.access, {"/tmp"});
  if (name == "/private/var")
    return grant_system_paths(grants, rule.access, {"/var", std::getenv("TMPDIR")});
  if (name == "/private/var/folders")
    return grant_system_paths(grants, rule.access, {"/var/tmp", std::getenv("TMPDIR")});

  // Rules speak of real paths. One that passes through a link grants nothing, or a link planted
  // by one command would open its target to the next.
  std::error_code missing;
  auto real = fs::canonical(rule.path, missing);
  if (missing || real / "" != (rule.path / "").lexically_normal()) return;
  if (rule.subtree || !fs::is_directory(real, missing))
    grants.push_back({rule.access, std::move(real)});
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

void deny(std::vector<Grant>& grants, const Rule& rule) {
  std::error_code error;
  const auto real = fs::weakly_canonical(rule.path, error);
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
  std::vector<Grant> grants;
  for (const auto access : {Access::Read, Access::Execute}) {
    grant_system_paths(grants, access, {"/lib", "/lib32", "/lib64", "/sbin"});
  }
  grant_system_paths(grants, Access::Read, {"/proc", "/sys/devices/system/cpu"});
  if (policy.network) grant_system_paths(grants, Access::Read, {"/etc/resolv.conf"});

  for (const auto& rule : policy.rules) rule.allow ? allow(grants, rule) : deny(grants, rule);
  return grants;
}

}  // namespace velmar_desktop::sandbox
