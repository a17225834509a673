/*
 * Checks how rules about paths become the grants and closed folders of a plan, on a small tree of
 * files, folders and links. Finder's answers are compared with those of the standard library, then
 * plan_of() turns a policy into a plan with a Finder's help. That plan goes through as_bytes() and
 * plan_from() and must come back the same.
 */
#include "sandbox/program/grants.h"

#include <algorithm>

#include "support/temp_workspace.h"

namespace velmar_desktop::sandbox {
namespace {

using support::TempWorkspace;

class Paths : public testing::Test {
 protected:
  Paths() {
    ws.write("real/sub/file", "f");
    ws.write("real/other", "o");
    ws.link("door", root / "real");
    // A relative link starts from the folder that holds it, so `near` leads to `real/sub`, and
    // `up` climbs out of `real` and back to the same place.
    ws.link("real/near", "sub");
    ws.link("real/up", "../real/sub");
    ws.link("dangling", root / "missing");
  }

  TempWorkspace ws;
  // Must stay declared after `ws`, which it reads when it is initialised. Being canonical, it
  // keeps links above the workspace out of the comparisons.
  const fs::path root = fs::canonical(ws.root());
};

TEST_F(Paths, AFinderNamesWhatTheKernelOpensWhateverItKnowsAlready) {
  const std::vector<std::string> paths = {
      "real",           "real/sub",         "real/sub/file", "real/sub/file/x",
      "real/near",      "real/up",          "door",          "door/sub/file",
      "real/near/file", "dangling",         "missing",       "missing/below",
      "real/./sub",     "real/up/../other", "real/sub/",     "door/../real/other"};
  // In both orders, so that each path is found both before and after what lies above it.
  for (const bool reversed : {false, true}) {
    // One Finder serves a whole order, because what it remembers from earlier paths must not
    // change later answers.
    Finder finder;
    auto order = paths;
    if (reversed) std::ranges::reverse(order);
    for (const auto& relative : order) {
      const auto path = root / relative;
      std::error_code missing;
      const auto real = fs::canonical(path, missing);
      const auto& found = finder.find(path);
      if (missing) {
        EXPECT_FALSE(found) << path;
        EXPECT_EQ(finder.weakly_real(path), fs::weakly_canonical(path)) << path;
        continue;
      }
      ASSERT_TRUE(found) << path;
      EXPECT_EQ(found->real, real) << path;
      EXPECT_EQ(found->folder, fs::is_directory(real)) << path;
    }
    for (const auto* relative : {"missing/below/deeper", "door/missing", "real/near/missing"}) {
      EXPECT_EQ(finder.weakly_real(root / relative), fs::weakly_canonical(root / relative))
          << relative;
    }
  }
}

TEST_F(Paths, ARuleThroughALinkGrantsNothingAndNoPathIsGrantedTwice) {
  const Policy policy{.rules = {
                          {true, Access::Read, root / "real", true},
                          {true, Access::Write, root / "door", true},
                          {true, Access::Write, root / "real/near", true},
                          {true, Access::Write, root / "real/sub/file", false},
                          {true, Access::Write, root / "real/sub", false},
                          {false, Access::Read, root / "real/sub", true},
                          // Both grant /tmp where TMPDIR names it.
                          {true, Access::Read, "/private/tmp", true},
                          {true, Access::Read, "/private/var", true},
                      }};
  Finder finder;
  // Since `real/sub` is closed, the grant on `real` breaks up into its entries: `other` stays,
  // `sub` is left out, and the links `near` and `up` are passed over. `real/sub/file` has a rule
  // of its own and is still granted for writing.
  const auto plan = plan_of(finder, policy, "/tmp");
  std::vector<std::pair<Access, fs::path>> granted;
  for (const auto& grant : plan.grants) {
    // Grants elsewhere, such as those under /private/var, depend on the machine and are dropped. A
    // second /tmp would be kept and fail the exact match below.
    if (grant.path.native().starts_with(root.native()) || grant.path == "/tmp")
      granted.emplace_back(grant.access, grant.path);
  }
  // A folder named without what lies below it grants nothing, and reading a folder gives way to
  // its other entries, but not to links.
  EXPECT_THAT(granted,
              testing::UnorderedElementsAre(std::pair{Access::Write, root / "real/sub/file"},
                                            std::pair{Access::Read, root / "real/other"},
                                            std::pair{Access::Read, fs::path("/tmp")}));
  EXPECT_THAT(plan.closed, testing::ElementsAre(root / "real/sub"));

  const auto handed = plan_from(as_bytes(plan));
  ASSERT_EQ(handed.grants.size(), plan.grants.size());
  for (std::size_t i = 0; i < plan.grants.size(); ++i) {
    EXPECT_EQ(handed.grants[i].access, plan.grants[i].access);
    EXPECT_EQ(handed.grants[i].path, plan.grants[i].path);
  }
  EXPECT_EQ(handed.closed, plan.closed);
  EXPECT_TRUE(handed.sockets.empty());
}

}  // namespace
}  // namespace velmar_desktop::sandbox
