/*
 * Checks that private folders are given back to the running user with mode 0700 and a warning,
 * that missing ones are not created, and that a link in place of a folder is refused.
 * XDG_DATA_HOME points into a temporary workspace meanwhile, so the user's own folders are not
 * touched.
 */
#include "platform/locations.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "base/scope.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::platform {
namespace {

using namespace support;
using testing::HasSubstr;

// Looks at a link itself, not at its target. If the call fails the result stays zeroed, so a
// missing path does not pass for one with mode 0700.
struct stat status_of(const fs::path& path) {
  struct stat status{};
  ::lstat(path.c_str(), &status);
  return status;
}

TEST(PrivateFolders, AreSetBackToTheUserAloneWithAWarning) {
  const TempWorkspace data;
  const char* old = std::getenv("XDG_DATA_HOME");
  // A copy, because setenv may invalidate the text that getenv returned.
  const std::string kept = old != nullptr ? old : "";
  // Runs also when an ASSERT leaves the test early.
  const base::OnExit restore([&] {
    old != nullptr ? ::setenv("XDG_DATA_HOME", kept.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  });
  ::setenv("XDG_DATA_HOME", data.root().c_str(), 1);
  const auto session = private_dirs().at(0);
  const auto services = private_dirs().at(1);
  fs::create_directories(session);
  fs::permissions(session, fs::perms(0755));
  // Another user may own it only where this one may give it away.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown(session.c_str(), 65534, 65534), 0);
  }

  LogCapture log;
  keep_private_dirs();
  EXPECT_EQ(status_of(session).st_mode & 07777, 0700);
  EXPECT_EQ(status_of(session).st_uid, ::geteuid());
  EXPECT_FALSE(base::path_exists(services)) << "a missing folder is left to its owner";
  // Exactly one line is expected, which names the mode and, as root, the owner too.
  EXPECT_THAT(log.lines(), testing::ElementsAre(AllOf(
                               HasSubstr("was open to others: "), HasSubstr("mode 0755 set back"),
                               as_root ? HasSubstr("owner 65534 set back to 0") : HasSubstr(""))));

  keep_private_dirs();
  EXPECT_EQ(log.lines().size(), 1) << "a folder that is private stays quiet";

  // A link would have its target changed, which may be anything.
  fs::create_directories(data.outside() / "elsewhere");
  fs::permissions(data.outside() / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(data.outside() / "elsewhere", services);
  EXPECT_THAT(keep_private_dir(services), FailsWith("it is no folder"));
  EXPECT_EQ(status_of(data.outside() / "elsewhere").st_mode & 07777, 0755);
}

}  // namespace
}  // namespace velmar_desktop::platform
