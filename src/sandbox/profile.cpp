#include "sandbox/profile.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <time.h>

#include "base/text.h"
#include "embedded/scripts/reader_profile.sb.h"
#include "embedded/scripts/sandbox_profile.sb.h"
#include "logging/debug_log.h"
#include "platform/locations.h"
#include "sandbox/python_runtime.h"

namespace velmar_desktop::sandbox {
namespace {

std::string escaped(const fs::path& path) {
  return base::replace_all(base::replace_all(path.native(), "\\", "\\\\"), "\"", "\\\"");
}

std::string write_rule(std::string_view workspace, bool read_only) {
  return fmt::format("(allow file-write* (subpath \"{}{}\"))", workspace,
                     read_only ? "/.velmar" : "");
}

/// After the grants of the temporary folders, which would otherwise open a workspace that lies
/// within one of them.
std::string read_only_rule(std::string_view real) {
  return fmt::format(
      ";; Read-only mode: nothing of the workspace but .velmar/, wherever the workspace lies\n"
      "(deny file-write* (subpath \"{}\"))\n(allow file-write* (subpath \"{}/.velmar\"))\n",
      real, real);
}

std::string read_block(std::string_view comment, std::string_view folder) {
  return fmt::format("\n;; {}\n(allow file-read* (subpath \"{}\"))\n", comment, folder);
}

std::string exec_entry(std::string_view folder) {
  return fmt::format("    (subpath \"{}\")", folder);
}

/// Closes a folder of secrets, also when it lies inside the workspace.
std::string private_rules() {
  std::string rules = ";; The session and the local services' data, wherever the workspace lies\n";
  for (const auto& folder : platform::private_dirs()) {
    for (const auto* operation : {"file-read*", "file-write*", "process-exec"})
      rules += fmt::format("(deny {} (subpath \"{}\"))\n", operation, escaped(folder));
  }
  return rules;
}

/// Rules hold only for paths that are free of links.
fs::path real_path(const fs::path& path) {
  return base::canonical_path(path).value_or(path);
}

/// What the installation's folder holds, as far as its rules go: which folder it is, and when its
/// entries last changed.
struct InstallationStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::optional<fs::path> resources;
  /// The resources' own entry, which a link put in its place would change.
  ino_t resources_inode = 0;
  timespec resources_changed{};

  bool operator==(const InstallationStamp& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && same(modified, other.modified) &&
           same(changed, other.changed) && resources == other.resources &&
           resources_inode == other.resources_inode &&
           same(resources_changed, other.resources_changed);
  }
};

/// A folder's times tick coarsely: an entry added in the same tick as the listing leaves them as
/// they were, so a listing is kept only once its folder has been still for a while.
constexpr auto SETTLED = std::chrono::seconds(2);

std::string installation_text(const fs::path& installation,
                              const std::optional<fs::path>& resources) {
  std::string rules = ";; The installation's programs and resources, which run unconfined\n";
  auto folders = std::vector{platform::program_dir()};
  if (resources) folders.push_back(*resources);
  for (const auto& entry : base::entries_of(installation)) {
    if (entry.filename().native().starts_with(platform::UPDATE_STAGING_PREFIX))
      folders.push_back(entry);
  }
  for (const auto& folder : folders)
    rules += fmt::format("(deny file-write* (subpath \"{}\"))\n", escaped(real_path(folder)));
  return rules;
}

/// The programs and the runtime of the installation run outside the sandbox, velmar-sandbox
/// first, so no command may change them, also when the workspace holds them; nor an update that
/// is being unpacked beside the installation, which will run next. Listed again only when the
/// folder beside the installation has changed since.
std::string installation_rules(const std::optional<fs::path>& resources) {
  const auto installation = platform::program_dir().parent_path().parent_path();
  struct stat info{};
  if (::stat(installation.c_str(), &info) != 0) return installation_text(installation, resources);
  InstallationStamp stamp{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim, resources};
  if (struct stat entry{}; resources && ::lstat(resources->c_str(), &entry) == 0) {
    stamp.resources_inode = entry.st_ino;
    stamp.resources_changed = entry.st_ctim;
  }

  static std::mutex mutex;
  static std::optional<std::pair<InstallationStamp, std::string>> kept;
  const std::lock_guard lock(mutex);
  if (kept && kept->first == stamp) return kept->second;
  auto rules = installation_text(installation, resources);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - info.st_ctim.tv_sec > SETTLED.count()) {
    kept.emplace(stamp, rules);
  } else {
    kept.reset();
  }
  return rules;
}

/// Velmar's desktop entries, whose `Exec=` the desktop runs unconfined, wherever the workspace
/// lies. Only the entries themselves: the folders that hold them are the user's.
std::string desktop_entry_rules() {
  std::string rules = ";; Velmar's desktop entries, which the desktop runs unconfined\n";
  for (const auto& entry : platform::desktop_entries()) {
    // Neither the entry nor, often, its folder is there yet.
    std::error_code unknown;
    const auto real = fs::weakly_canonical(entry, unknown);
    rules += fmt::format("(deny file-write* (literal \"{}\"))\n", escaped(unknown ? entry : real));
  }
  return rules;
}

/// A workspace that is the home folder has `~/.velmar` as its own folder, whose scratch folder its
/// commands and scripts write as in any other workspace.
std::string scratch_rule(const fs::path& real_workspace, std::string_view user_dir) {
  if (escaped(real_workspace / ".velmar") != user_dir) return "";
  return fmt::format(
      ";; The workspace's scratch folder\n(allow file-write* (subpath \"{}/tmp\"))\n", user_dir);
}

/// Velmar's own folders that commands read nothing of, where the workspace holds them (the home
/// folder holds the logs, and may hold the installation): the debug log and the traces, which hold
/// whole conversations, and the installation's programs and resources with the search model, but
/// the Python runtime that commands run. Elsewhere no grant reaches them.
std::string own_reading_rules(const fs::path& real_workspace) {
  std::vector<fs::path> folders = {logging::log_dir(), platform::program_dir()};
  for (const auto& entry : base::entries_of(platform::resource_dir())) {
    if (entry.filename() != "python") folders.push_back(entry);
  }
  std::string rules;
  for (const auto& folder : folders) {
    const auto real = real_path(folder);
    if (!folder.empty() && base::is_within(real, real_workspace))
      rules += fmt::format("(deny file-read* (subpath \"{}\"))\n", escaped(real));
  }
  return rules.empty() ? "" : ";; Velmar's logs and installation in the workspace\n" + rules;
}

bool is_system_path(const fs::path& path) {
  return base::is_within(path, "/usr");
}

}  // namespace

std::string seatbelt_profile(const fs::path& workspace, bool allow_network, bool read_only) {
  const auto given = escaped(workspace);
  const auto real_workspace = real_path(workspace);
  const auto canonical = escaped(real_workspace);
  const bool differs = canonical != given;
  const auto resources = tools::python::resolve_resource_dir();
  const auto user_dir = escaped(real_path(base::home_dir().value_or("/")) / ".velmar");

  const auto* mode_comment =
      read_only ? ";; Read-only mode: write only to .velmar/ within workspace\n" : "";
  const auto canonical_block =
      read_block("Canonical workspace path (resolved symlinks / CloudStorage)", canonical) +
      write_rule(canonical, read_only) + '\n';
  return base::fill_template(
      embedded::scripts_sandbox_profile_sb,
      {{"workspace", given},
       {"write_rule", mode_comment + write_rule(given, read_only)},
       {"canonical_block", differs ? canonical_block : ""},
       {"canonical_exec", differs ? exec_entry(canonical) : ""},
       {"user_dir", user_dir},
       {"read_only_rule", read_only ? read_only_rule(canonical) : ""},
       {"log_dir", escaped(real_path(logging::log_dir()))},
       {"scratch_rule", scratch_rule(real_workspace, user_dir)},
       {"resources_block",
        resources ? read_block("App bundle resources: bundled Python binary + libraries",
                               escaped(*resources))
                  : ""},
       {"resources_exec", resources ? exec_entry(escaped(*resources)) : ""},
       {"private_rules", private_rules()},
       {"installation_rules", installation_rules(resources)},
       {"desktop_entry_rules", desktop_entry_rules()},
       {"own_reading_rules", own_reading_rules(real_workspace)},
       {"network", allow_network ? "allow" : "deny"}});
}

std::string reader_profile(const fs::path& program, const std::optional<fs::path>& input) {
  const auto resources = tools::python::resolve_resource_dir();
  const auto real_program = real_path(program);
  std::string program_exec = resources ? exec_entry(escaped(real_path(*resources))) + '\n' : "";
  // A program of the user's own choice, which the system's folders do not hold.
  if (!is_system_path(real_program))
    program_exec += fmt::format("    (literal \"{}\")", escaped(real_program));
  return base::fill_template(
      embedded::scripts_reader_profile_sb,
      {{"input_rule",
        input ? fmt::format("(allow file-read* (literal \"{}\"))", escaped(real_path(*input)))
              : ""},
       {"resources_rule", resources ? fmt::format("(allow file-read* (subpath \"{}\"))",
                                                  escaped(real_path(*resources)))
                                    : ""},
       {"user_packages", escaped(real_path(tools::python::resolve_site_packages()))},
       {"program_exec", program_exec},
       {"private_rules", private_rules()}});
}

}  // namespace velmar_desktop::sandbox
