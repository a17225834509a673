/*
 * Locates the bundled Python and its packages below a resources folder, and builds commands that
 * run a script with the package folders passed in the environment. The bundled packages come
 * before the user's in that search path. A cleanup that runs once per process removes the user's
 * copies of listed packages that the bundle has too.
 */
#include "sandbox/python_runtime.h"

#include <atomic>
#include <cstdlib>

#include "base/log.h"
#include "base/text.h"

namespace velmar_desktop::tools::python {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::python");
constexpr std::string_view STALE_PACKAGES[] = {"lxml", "numpy", "Pillow", "PIL"};

void remove_user_package(const fs::path& user_packages, std::string_view name) {
  if (const auto package = user_packages / name; base::path_exists(package)) {
    LOG.info("Removing stale user package: {}", base::path_text(package));
    base::remove_tree(package);
  }
  // The dash ends the name, so "numpy-" matches numpy-1.0.dist-info but not
  // numpy_extra-1.0.dist-info. Both sides are in lower case, as the folder's spelling may differ
  // from the listed name.
  const auto prefix = base::to_lower(name) + "-";
  for (const auto& entry : base::entries_of(user_packages)) {
    const auto entry_name = base::to_lower(base::path_text(entry.filename()));
    if (!entry_name.starts_with(prefix) || !entry_name.ends_with(".dist-info")) continue;
    LOG.info("Removing stale dist-info: {}", base::path_text(entry));
    base::remove_tree(entry);
  }
}

}  // namespace

std::optional<fs::path> resolve_resource_dir(const fs::path& from) {
  for (auto folder = from; !folder.empty(); folder = folder.parent_path()) {
    if (base::path_exists(folder / "resources" / "python")) return folder / "resources";
    // The parent of the root is the root itself, so without this the walk upwards would never end.
    // A relative path ends it by running empty.
    if (!folder.has_relative_path()) break;
  }
  return std::nullopt;
}

std::string resolve_python_binary(const std::optional<fs::path>& resources) {
  if (resources) {
    // The more specific name is tried first; where neither exists, the result is a bare command
    // name instead of a path.
    for (const auto* name : {"python3.12", "python3"}) {
      const auto binary = *resources / "python" / "bin" / name;
      if (base::path_exists(binary)) return base::path_text(binary);
    }
  }
  LOG.error("Bundled Python not found. App bundle may be corrupted.");
  return "python3";
}

std::string resolve_site_packages() {
  const char* home = std::getenv("HOME");
  const fs::path start = home != nullptr && base::is_valid_utf8(home) ? home : "";
  return start / ".velmar" / "python" / "site-packages";
}

std::optional<std::string> resolve_bundled_site_packages(const std::optional<fs::path>& resources) {
  if (!resources) return std::nullopt;
  for (const auto& entry : base::entries_of(*resources / "python" / "lib")) {
    const auto packages = entry / "site-packages";
    // The first matching folder that really holds site-packages wins, so the minor version need
    // not be known here.
    if (entry.filename().native().starts_with("python3.") && base::path_exists(packages)) {
      return base::path_text(packages);
    }
  }
  return std::nullopt;
}

std::string package_search_path() {
  const auto bundled = resolve_bundled_site_packages();
  return bundled ? *bundled + ":" + resolve_site_packages() : resolve_site_packages();
}

base::Command isolated_script(const std::string& python, std::string_view script,
                              std::vector<std::string> args) {
  // With -I, Python ignores PYTHONPATH and the user's site folder, so the package path travels in
  // a variable of its own that the script has to read. The caller's arguments follow the script
  // and reach it from sys.argv[1] on.
  args.insert(args.begin(), {python, "-I", "-c", std::string(script)});
  return {.args = std::move(args), .env = {{"VELMAR_PYTHON_PACKAGES", package_search_path()}}};
}

void cleanup_stale_user_packages(const std::optional<fs::path>& resources) {
  static std::atomic<bool> done = false;
  // The flag is set before the work, so a second caller returns at once, even while the first is
  // still removing, and a first call that finds no bundled packages uses up the only run.
  if (done.exchange(true)) return;
  const auto bundled = resolve_bundled_site_packages(resources);
  if (!bundled) return;
  for (const auto name : STALE_PACKAGES) {
    if (base::path_exists(fs::path(*bundled) / name)) {
      remove_user_package(resolve_site_packages(), name);
    }
  }
}

}  // namespace velmar_desktop::tools::python
