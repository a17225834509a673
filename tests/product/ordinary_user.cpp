/*
 * Wraps a command so that `setpriv` starts it under user and group 65534, after giving that
 * account the listed folders and opening the way down to each.
 */
#include "product/ordinary_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

constexpr const char* ORDINARY = "65534";

bool can_start_as_ordinary_user() {
  return ::geteuid() == 0;
}

base::Command as_ordinary_user(base::Command command, const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    EXPECT_TRUE(
        base::run_process(
            {.args = {"chown", "-R", fmt::format("{0}:{0}", ORDINARY), folder.string()}}, {})
            ->succeeded());
    // Ends at the root, which is its own parent. Owning a folder does not help an account that
    // lacks search permission on one above it, so just that bit is added.
    for (auto above = folder.parent_path(); above != above.parent_path();
         above = above.parent_path()) {
      struct stat info{};
      if (::stat(above.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
        EXPECT_EQ(::chmod(above.c_str(), (info.st_mode & 07777) | S_IXOTH), 0) << above;
      }
    }
  }
  command.args.insert(command.args.begin(),
                      {"setpriv", "--reuid", ORDINARY, "--regid", ORDINARY, "--clear-groups"});
  return command;
}

}  // namespace support
