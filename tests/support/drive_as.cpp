/*
 * Helps tests to run a command as another user and to read back the backups that the file history
 * lists.
 */
#include "support/drive_as.h"

#include <unistd.h>

namespace support {

std::vector<const char*> users() {
  std::vector<const char*> users = {nullptr};
  if (::geteuid() == 0) users.push_back("nobody");
  return users;
}

base::Command as_user(base::Command command, const char* user, const fs::path& planted) {
  if (user == nullptr) return command;
  // With -h a planted link is itself handed over, not the file it points to.
  base::run_process({.args = {"chown", "-hR", user, planted.string()}}, {});
  command.args.insert(command.args.begin(),
                      {"setpriv", "--reuid", user, "--regid", "nogroup", "--clear-groups"});
  return command;
}

std::vector<std::string> versions_of(Driver& driver, const fs::path& file) {
  std::vector<std::string> found;
  const auto listed = driver.command("list_file_history");
  for (const auto& entry : listed.value_or(Json::array())) {
    if (base::string_or(entry, "original_path") != file.string()) continue;
    // The listed size is checked before reading, so a huge copy is never loaded; an entry without
    // a size counts as 0.
    const bool large = entry.value("size_bytes", 0) > (1 << 20);
    const auto copy = large ? std::nullopt
                            : std::optional(base::read_file(base::string_or(entry, "backup_path")));
    found.push_back(large ? "large" : copy->has_value() ? **copy : "missing");
  }
  return found;
}

}  // namespace support
