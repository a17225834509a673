#include "workspace/command_changes.h"

#include <limits>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include "support/matchers.h"
#include "support/temp_workspace.h"
#include "workspace/file_history.h"

namespace velmar_desktop::workspace {
namespace {

using namespace support;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr ChangeStamp LONG_AGO = 0;
constexpr ChangeStamp NEVER = std::numeric_limits<ChangeStamp>::max();

/// A workspace, and beside it the upper layer of an overlay as a command would leave it.
class CommandChanges : public testing::Test {
 protected:
  CommandChanges() { base::remove_tree(*tools::file_history::history_dir()); }

  fs::path in_layer(const fs::path& path, std::string_view bytes) const {
    return ws.write(layer / path, bytes);
  }
  /// What the overlay leaves for a removed name. Only a privileged process can make one.
  bool removed_in_layer(const fs::path& path) const {
    fs::create_directories((layer / path).parent_path());
    return ::mknod((layer / path).c_str(), S_IFCHR, makedev(0, 0)) == 0;
  }
  void opaque_in_layer(const fs::path& path) const {
    fs::create_directories(layer / path);
    ASSERT_EQ(::setxattr((layer / path).c_str(), "user.overlay.opaque", "y", 1, 0), 0);
  }

  CommitOutcome commit(ChangeStamp started = NEVER) {
    settings.started = started;
    return commit_changes(layer, ws.root(), settings);
  }

  /// The old contents that went to the history, by path in the workspace.
  std::map<std::string, std::string> backups() const {
    std::map<std::string, std::string> found;
    const auto store = tools::file_history::history_dir().value();
    const auto entries = tools::file_history::read_manifest().value();
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.reason, "shell_exec");
      found[fs::path(entry.original_path).lexically_relative(root()).string()] =
          ws.read(store / entry.backup_filename).value_or("?");
    }
    return found;
  }

  fs::path root() const { return base::canonical_path(ws.root()).value(); }

  TempWorkspace ws;
  fs::path layer = ws.outside() / "upper";
  CommitSettings settings{.reason = "shell_exec", .kept_dir = ".velmar/kept"};
};

TEST_F(CommandChanges, PutsEachNewVersionInPlaceAfterABackupOfTheOld) {
  for (const auto* name : {"keep.txt", "edit.txt", "old/a.txt", "old/deep/b.txt"})
    ws.write(name, std::string("was ") + name);
  ws.write(".velmar/state", "ours");
  in_layer("edit.txt", "new");
  in_layer("added/new.txt", "fresh");
  in_layer(".velmar/state", "theirs");
  opaque_in_layer("old");
  in_layer("old/c.txt", "made anew");
  fs::permissions(in_layer("run.sh", "#!/bin/sh"), fs::perms(04755));
  fs::create_symlink("../elsewhere", layer / "link");

  const auto outcome = commit();
  EXPECT_THAT(outcome.failures, ElementsAre());
  EXPECT_EQ(ws.read("edit.txt"), "new");
  EXPECT_EQ(ws.read("keep.txt"), "was keep.txt");
  EXPECT_EQ(ws.read("added/new.txt"), "fresh");
  EXPECT_EQ(ws.read(".velmar/state"), "ours");
  EXPECT_THAT(base::entries_of(ws.root() / "old"), ElementsAre(ws.root() / "old/c.txt"));
  // The permission bits only: no file of the user becomes set-user-ID.
  EXPECT_EQ(base::file_info(ws.root() / "run.sh")->permissions, 0755);
  EXPECT_EQ(fs::read_symlink(ws.root() / "link"), "../elsewhere");

  EXPECT_EQ(backups(),
            (std::map<std::string, std::string>{{"edit.txt", "was edit.txt"},
                                                {"old/a.txt", "was old/a.txt"},
                                                {"old/deep/b.txt", "was old/deep/b.txt"}}));
  EXPECT_EQ(outcome.backed_up.size(), 3);
}

TEST_F(CommandChanges, RemovesANameOnlyAfterABackup) {
  ws.write("gone.txt", "bye");
  ws.write("tree/x.txt", "x");
  if (!removed_in_layer("gone.txt") || !removed_in_layer("tree"))
    GTEST_SKIP() << "only a privileged process can make the overlay's marks of removal";
  in_layer("renamed.txt", "bye");

  EXPECT_THAT(commit().failures, ElementsAre());
  EXPECT_FALSE(base::path_exists(ws.root() / "gone.txt"));
  EXPECT_FALSE(base::path_exists(ws.root() / "tree"));
  EXPECT_EQ(ws.read("renamed.txt"), "bye");
  EXPECT_EQ(backups(),
            (std::map<std::string, std::string>{{"gone.txt", "bye"}, {"tree/x.txt", "x"}}));
}

TEST_F(CommandChanges, LeavesWhatTheUserChangedWhileTheCommandRan) {
  ws.write("mine.txt", "the user's");
  in_layer("mine.txt", "the command's");
  in_layer("new.txt", "new");
  const bool removes = removed_in_layer("also-mine.txt");
  ws.write("also-mine.txt", "the user's");

  const auto outcome = commit(LONG_AGO);
  EXPECT_EQ(ws.read("mine.txt"), "the user's");
  EXPECT_EQ(ws.read(".velmar/kept/mine.txt"), "the command's");
  EXPECT_EQ(ws.read("new.txt"), "new");
  EXPECT_EQ(ws.read("also-mine.txt"), "the user's");
  std::vector<std::string> expected = {
      "Failed to save mine.txt: it changed while the command ran, and the command's version stays "
      "in .velmar/kept/mine.txt"};
  if (removes)
    expected.insert(expected.begin(),
                    "Failed to delete also-mine.txt: it changed while the command ran");
  EXPECT_EQ(outcome.failures, expected);
  EXPECT_TRUE(backups().empty());

  // A file written before the stamp was taken is not the user's change.
  EXPECT_GE(change_stamp_now(ws.root()), [&] {
    struct stat status{};
    ::stat((ws.root() / "mine.txt").c_str(), &status);
    return (status.st_ctim.tv_sec * 1'000'000'000LL) + status.st_ctim.tv_nsec;
  }());
}

TEST_F(CommandChanges, NoChangeReachesOutsideThroughALink) {
  const auto victim = ws.write(ws.outside() / "victim/file.txt", "kept");
  ws.link("door", victim.parent_path());
  ws.link("file.txt", victim);
  // The command removed the links and made a folder and a file in their place.
  in_layer("door/file.txt", "through the door");
  in_layer("file.txt", "over the link");

  EXPECT_THAT(commit().failures, ElementsAre());
  EXPECT_EQ(ws.read(victim), "kept");
  EXPECT_THAT(base::entries_of(victim.parent_path()), ElementsAre(victim));
  EXPECT_FALSE(base::link_info(ws.root() / "door")->is_link());
  EXPECT_EQ(ws.read("door/file.txt"), "through the door");
  EXPECT_EQ(ws.read("file.txt"), "over the link");
}

TEST_F(CommandChanges, AVersionThatFailsItsCheckIsKeptAside) {
  ws.write("book.xlsx", "sound");
  in_layer("book.xlsx", "broken");
  in_layer("notes.txt", "fine");
  std::vector<fs::path> checked;
  settings.check = [&](const fs::path& path) -> std::optional<std::string> {
    checked.push_back(path);
    if (base::extension(path) == "xlsx") return "XLSX_CIRCULAR_REF";
    return std::nullopt;
  };

  EXPECT_THAT(commit().failures,
              ElementsAre("Failed to save book.xlsx: XLSX_CIRCULAR_REF, and the command's version "
                          "stays in .velmar/kept/book.xlsx"));
  EXPECT_THAT(checked, UnorderedElementsAre(layer / "book.xlsx", layer / "notes.txt"));
  EXPECT_EQ(ws.read("book.xlsx"), "sound");
  EXPECT_EQ(ws.read("notes.txt"), "fine");
}

}  // namespace
}  // namespace velmar_desktop::workspace
