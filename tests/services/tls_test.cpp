#include "services/tls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_workspace.h"

namespace velmar_services {
namespace {

/// The key pair is kept in a folder that only the user can enter, also when the folder was left
/// open by something else before the services started.
TEST(TlsPair, IsMadeAndReadOnlyInAFolderSetBackToPrivate) {
  const support::TempWorkspace ws;
  const auto folder = ws.root() / "services";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(TlsIdentity::open(folder)) << start;
    struct stat status{};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700) << start;
    // A second start reads the pair that the first made.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
}

}  // namespace
}  // namespace velmar_services
