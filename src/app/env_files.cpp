#include "app/env_files.h"

#include <cstdlib>

#include "base/log.h"
#include "base/regex.h"
#include "base/text.h"

namespace velmar_desktop::app {
namespace {

constexpr base::Logger LOG("velmar_desktop");
/// Far more than any list of settings: a larger file, which a command may have made of any size,
/// sets nothing rather than take the memory that the application needs to start.
constexpr std::size_t MOST_BYTES = 1 << 20;

/// Replaces `$NAME` and `${NAME}` by their values, and an escape by what it stands for.
std::string expand(std::string_view value) {
  static const base::Regex REFERENCE(R"re(\\([n\\"'$ ])|\$\{(\w+)\}|\$(\w+))re");
  return REFERENCE.replace_all(value, [](const base::Match& match) -> std::string {
    if (match.groups[1]) return match[1] == "n" ? "\n" : std::string(match[1]);
    const char* found = std::getenv(std::string(match[2].empty() ? match[3] : match[2]).c_str());
    return found != nullptr ? found : "";
  });
}

/// An environment file may lie in a folder that the agent writes to, such as a home folder that is
/// the workspace. So it sets only the application's own settings, and none of those that choose a
/// program that runs unconfined or widen the sandbox; variables read by the system's libraries and
/// by child processes (library paths, data folders, proxies, interpreters' options) come only from
/// the process's own environment.
bool may_set(std::string_view name) {
  return name.starts_with("VELMAR_") && !name.starts_with("VELMAR_SANDBOX_") &&
         name != "VELMAR_PYTHON_BINARY";
}

void load(const fs::path& file) {
  // After the name: a value in single quotes, in double quotes, or bare; then perhaps a comment.
  static const base::Regex ASSIGNMENT(
      R"re((?m)^\h*(?:export\h+)?([A-Za-z_][\w.]*)\h*=)re"
      R"re((?:\h*'([^']*)'|\h*"((?:\\.|[^"\\])*)"|(.*?))(?:\h+#.*)?\h*\r?$)re");
  auto text = base::read_file(file, MOST_BYTES + 1).value_or("");
  if (text.size() > MOST_BYTES) {
    LOG.warn("{} is larger than {} bytes: none of its settings are used", base::path_text(file),
             MOST_BYTES);
    return;
  }
  if (!base::is_valid_utf8(text)) return;
  for (const auto& match : ASSIGNMENT.find_all(text)) {
    if (!may_set(match[1])) continue;
    const auto value = match[2].empty() ? expand(match[3].empty() ? base::trim(match[4]) : match[3])
                                        : std::string(match[2]);
    ::setenv(std::string(match[1]).c_str(), value.c_str(), /*replace=*/0);
  }
}

void load_nearest(fs::path folder, std::string_view name) {
  while (!base::is_file(folder / name)) {
    if (!folder.has_relative_path()) return;
    folder = folder.parent_path();
  }
  load(folder / name);
}

}  // namespace

void load_env_files(const fs::path& folder) {
  load_nearest(folder, ".env.local");
  load_nearest(folder, ".env");
}

}  // namespace velmar_desktop::app
