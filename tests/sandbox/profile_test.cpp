/*
 * Checks that the macOS Seatbelt profile and the confined command line follow changes on disk from
 * one command to the next. One test makes and removes a folder beside the installation and looks
 * for its deny rule; the other deletes the folder named after `--tmp`, then sets up other guarded
 * folders.
 */
#include "sandbox/profile.h"

#include <algorithm>

#include "base/files.h"
#include "base/scope.h"
#include "platform/locations.h"
#include "sandbox/sandbox.h"
#include "support/guarded_folders.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::sandbox {
namespace {

using testing::HasSubstr;
using testing::Not;

// Gives the argument after the first `--tmp`, or nothing when the flag is missing or comes last,
// so the iterator is never read at the end.
std::optional<fs::path> temporary_of(const base::Command& command) {
  const auto flag = std::ranges::find(command.args, "--tmp");
  if (flag == command.args.end() || std::next(flag) == command.args.end()) return std::nullopt;
  return fs::path(*std::next(flag));
}

TEST(Profile, AnUpdateUnpackedBesideTheInstallationIsClosedFromTheNextCommandOn) {
  const support::GuardedFolders folders;
  const support::TempWorkspace ws(folders.root());
  const auto update = platform::program_dir().parent_path().parent_path() /
                      (std::string(platform::UPDATE_STAGING_PREFIX) + "profile-probe");
  const base::OnExit clean_up([&] { base::remove_tree(update); });
  const auto rule = fmt::format("(deny file-write* (subpath \"{}\"))", update.native());
  // Asked twice first, as every command after the first of a run does.
  for (int i = 0; i < 2; ++i)
    EXPECT_THAT(seatbelt_profile(ws.root(), false, false), Not(HasSubstr(rule)));
  for (int i = 0; i < 3; ++i) {
    base::create_dirs(update);
    // Asked twice, so that both a fresh answer and one that may be remembered must hold the rule;
    // an answer kept from before the folder came or went fails here.
    EXPECT_THAT(seatbelt_profile(ws.root(), false, false), HasSubstr(rule));
    EXPECT_THAT(seatbelt_profile(ws.root(), false, false), HasSubstr(rule));
    base::remove_tree(update);
    EXPECT_THAT(seatbelt_profile(ws.root(), false, false), Not(HasSubstr(rule)));
  }
}

TEST(Profile, CommandsGetATemporaryFolderAnewWhenTheirsHasGoneOrHomeHasMoved) {
  const support::GuardedFolders folders;
  const support::TempWorkspace ws(folders.root());
  const auto first = temporary_of(confined({.args = {"true"}}, ws.root(), false));
  ASSERT_TRUE(first);
  EXPECT_EQ(temporary_of(confined({.args = {"true"}}, ws.root(), false)), first);
  base::remove_tree(*first);
  const auto second = temporary_of(confined({.args = {"true"}}, ws.root(), false));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(base::is_dir(*second));

  const support::GuardedFolders other;
  const auto third = temporary_of(confined({.args = {"true"}}, ws.root(), false));
  ASSERT_TRUE(third);
  // The root is made canonical first, since macOS reaches its temporary folders through a link
  // from /var to /private/var.
  EXPECT_TRUE(base::is_within(*third, base::canonical_path(other.root()).value()));
  EXPECT_TRUE(base::is_dir(*third));
}

}  // namespace
}  // namespace velmar_desktop::sandbox
