#include "workspace/command_changes.h"

#include <csignal>
#include <functional>
#include <limits>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/write_notes.h"
#include "support/matchers.h"
#include "support/stop_at_rename.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"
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

  /// The backups of `name`, from the manifest.
  std::vector<fs::path> backups_of(const fs::path& name) const {
    std::vector<fs::path> found;
    const auto store = tools::file_history::history_dir().value();
    const auto entries = tools::file_history::read_manifest().value();
    for (const auto& entry : entries) {
      if (entry.original_path == base::path_text(root() / name))
        found.push_back(store / entry.backup_filename);
    }
    return found;
  }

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
  // Removals go last, and none is made once a change was not.
  if (removes)
    expected.emplace_back(
        "Failed to delete also-mine.txt: another change of the command was not made, so it stays");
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

TEST_F(CommandChanges, AVersionWhoseCheckFindsFaultsTakesItsPlaceAndTheFindingsAreTold) {
  ws.write("book.xlsx", "sound");
  in_layer("book.xlsx", "broken");
  in_layer("notes.txt", "fine");
  std::vector<fs::path> checked;
  settings.check = [&](const fs::path& path) -> std::optional<std::string> {
    checked.push_back(path);
    if (base::extension(path) == "xlsx") return "\n\nXLSX_CIRCULAR_REF";
    return std::nullopt;
  };

  const auto outcome = commit();
  EXPECT_THAT(outcome.failures, ElementsAre());
  EXPECT_THAT(outcome.findings,
              ElementsAre(std::pair<std::string, std::string>("book.xlsx", "XLSX_CIRCULAR_REF")));
  EXPECT_THAT(checked, UnorderedElementsAre(layer / "book.xlsx", layer / "notes.txt"));
  EXPECT_EQ(ws.read("book.xlsx"), "broken");
  EXPECT_EQ(ws.read("notes.txt"), "fine");
  EXPECT_EQ(backups(), (std::map<std::string, std::string>{{"book.xlsx", "sound"}}));
}

TEST_F(CommandChanges, AVersionKeptAsideNeverLandsInTheWorkspaceThroughALink) {
  // The command may write `.velmar/` directly: it made the folder of kept versions a link back
  // to the workspace, and then wrote its version of a file that the user changed meanwhile.
  ws.write("book.xlsx", "the user's");
  ws.write("sub/book.xlsx", "the user's too");
  fs::create_directories(ws.root() / ".velmar");
  fs::create_symlink("..", ws.root() / ".velmar/kept");
  in_layer("book.xlsx", "the command's");
  in_layer("sub/book.xlsx", "the command's");

  EXPECT_THAT(commit(LONG_AGO).failures,
              ElementsAre("Failed to save book.xlsx: it changed while the command ran",
                          "Failed to save sub/book.xlsx: it changed while the command ran"));
  EXPECT_EQ(ws.read("book.xlsx"), "the user's");
  EXPECT_EQ(ws.read("sub/book.xlsx"), "the user's too");
  EXPECT_EQ(fs::read_symlink(ws.root() / ".velmar/kept"), "..");
}

void write_in_place(const fs::path& path, std::string_view bytes);

TEST_F(CommandChanges, ACallWithAChangeNotMadeRemovesNothing) {
  // The command moved a file to a name whose file the user saved while it ran, and emptied a
  // folder: the save stays, and so must what it removed, or a moved file would be in neither
  // place.
  ws.write("archive/old.txt", "old");
  ws.write("drafts/draft.txt", "draft");
  ws.write("restored.txt", "was there");
  const auto started = change_stamp_now(ws.root());
  ::usleep(20'000);
  ws.write("restored.txt", "saved meanwhile");
  if (!removed_in_layer("archive/old.txt"))
    GTEST_SKIP() << "only a privileged process can make the overlay's marks of removal";
  opaque_in_layer("drafts");
  in_layer("restored.txt", "old");

  const auto outcome = commit(started);
  EXPECT_THAT(outcome.failures,
              ElementsAre(testing::StartsWith("Failed to save restored.txt: it changed while"),
                          "Failed to delete archive/old.txt: another change of the command was "
                          "not made, so it stays",
                          "Failed to delete drafts/draft.txt: another change of the command was "
                          "not made, so it stays"));
  EXPECT_EQ(ws.read("archive/old.txt"), "old");
  EXPECT_EQ(ws.read("drafts/draft.txt"), "draft");
  EXPECT_EQ(ws.read("restored.txt"), "saved meanwhile");
  EXPECT_EQ(ws.read(".velmar/kept/restored.txt"), "old");
  // Its backups stay apart from the files that stayed: the next save in place does not reach them.
  write_in_place(ws.root() / "archive/old.txt", "saved in place");
  EXPECT_EQ(ws.read(backups_of("archive/old.txt").at(0)), "old");
}

TEST_F(CommandChanges, WhatAStoppedCommandLeftIsKeptAsideAndTold) {
  ws.write("a.txt", "old");
  in_layer("a.txt", "new");
  in_layer("sub/b.txt", "made");
  fs::create_symlink("a.txt", layer / "link");
  in_layer(".velmar/own", "not the command's change");
  const bool removes = removed_in_layer("gone.txt");

  const auto left = keep_left_changes(layer, ws.root(), settings);
  EXPECT_THAT(left.written, ElementsAre("a.txt", "link", "sub/b.txt"));
  EXPECT_EQ(left.removed,
            removes ? std::vector<std::string>{"gone.txt"} : std::vector<std::string>{});
  EXPECT_EQ(left.kept_dir, ".velmar/kept");
  EXPECT_EQ(ws.read(".velmar/kept/a.txt"), "new");
  EXPECT_EQ(ws.read(".velmar/kept/sub/b.txt"), "made");
  EXPECT_EQ(ws.read("a.txt"), "old");
  EXPECT_FALSE(base::path_exists(ws.root() / "sub"));
  EXPECT_TRUE(backups().empty());
}

struct stat status_of(const fs::path& path) {
  struct stat status{};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

/// Rewrites the file where it is, as an editor that saves in place does.
void write_in_place(const fs::path& path, std::string_view bytes) {
  const int file = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(file);
}

TEST_F(CommandChanges, TheOldFileBecomesItsBackupAndTheNewOneMovesIn) {
  ws.write("a.txt", "old");
  const auto twin = ws.write("twin.txt", "shared");
  ASSERT_EQ(::link(twin.c_str(), (ws.root() / "other-name.txt").c_str()), 0);
  const auto old = status_of(ws.root() / "a.txt");
  // As the command would see the clock: the link that makes the backup changes the old file's
  // stamp, and that change is the commit's own.
  const auto started = change_stamp_now(ws.root());
  // A command takes longer than a tick of the coarse clock that stamps changes.
  ::usleep(20'000);
  const auto fresh = status_of(in_layer("a.txt", "new"));
  in_layer("twin.txt", "rewritten");

  EXPECT_THAT(commit(started).failures, ElementsAre());
  EXPECT_EQ(ws.read("a.txt"), "new");
  EXPECT_EQ(status_of(ws.root() / "a.txt").st_ino, fresh.st_ino);
  ASSERT_EQ(backups_of("a.txt").size(), 1);
  const auto backup = status_of(backups_of("a.txt").front());
  EXPECT_EQ(backup.st_ino, old.st_ino);
  EXPECT_EQ(backup.st_nlink, 1);

  // A file with another name could still change through it: its backup is a copy.
  EXPECT_EQ(ws.read("twin.txt"), "rewritten");
  EXPECT_EQ(ws.read("other-name.txt"), "shared");
  ASSERT_EQ(backups_of("twin.txt").size(), 1);
  EXPECT_NE(status_of(backups_of("twin.txt").front()).st_ino, status_of(twin).st_ino);
  write_in_place(ws.root() / "other-name.txt", "changed through the other name");
  EXPECT_EQ(backups(),
            (std::map<std::string, std::string>{{"a.txt", "old"}, {"twin.txt", "shared"}}));

  const auto listed = tools::file_history::list_file_history().value();
  EXPECT_EQ(listed.size(), 2);
  EXPECT_THAT(tools::file_history::restore_file(ws.root() / "a.txt"), Succeeds());
  EXPECT_EQ(ws.read("a.txt"), "old");
}

TEST_F(CommandChanges, AFileOfALayerThatAnotherCommandMayHoldOpenIsCopiedIn) {
  // With the network, a command can hand a descriptor of its own file to one that runs beside
  // it, which still writes through it once the first has ended and its change was committed.
  ws.write("a.txt", "old");
  const auto started = change_stamp_now(ws.root());
  ::usleep(20'000);
  const auto fresh = in_layer("a.txt", "new");
  const int held = ::open(fresh.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  settings.layer_may_be_held = true;

  EXPECT_THAT(commit(started).failures, ElementsAre());
  EXPECT_EQ(ws.read("a.txt"), "new");
  const std::string_view late = "changed after the commit";
  EXPECT_EQ(::pwrite(held, late.data(), late.size(), 0), static_cast<ssize_t>(late.size()));
  ::close(held);
  EXPECT_EQ(ws.read("a.txt"), "new");
  EXPECT_EQ(backups(), (std::map<std::string, std::string>{{"a.txt", "old"}}));
}

/// What a check given `path` reads there, as a check by path would: the bytes of a regular file
/// reached through no link, or what else it found.
std::string seen_by_check(const fs::path& path) {
  if (base::canonical_path(path).value_or(fs::path()) != path) return "through a link";
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status{};
  if (file < 0 || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (file >= 0) ::close(file);
    return "not a file";
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  const auto read = ::read(file, bytes.data(), bytes.size());
  ::close(file);
  bytes.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
  return bytes;
}

// With the network, a command running beside the one that wrote the layer can hold descriptors of
// its files and folders, and change them while the commit runs: these play it at the worst moment.

TEST_F(CommandChanges, WhatReachesTheWorkspaceIsWhatPassedTheCheckThoughTheLayerIsRewritten) {
  ws.write("book.docx", "old");
  const auto held = in_layer("book.docx", "sound");
  settings.layer_may_be_held = true;
  settings.check = [&](const fs::path& path) -> std::optional<std::string> {
    const auto seen = seen_by_check(path);
    // Right after the check has looked, the holder rewrites the file through its descriptor.
    write_in_place(held, "broken, and longer");
    if (seen != "sound") return "DOCX_BROKEN";
    return std::nullopt;
  };

  EXPECT_THAT(commit().failures, ElementsAre());
  EXPECT_EQ(ws.read("book.docx"), "sound");
  EXPECT_EQ(backups(), (std::map<std::string, std::string>{{"book.docx", "old"}}));
}

TEST_F(CommandChanges, AFileOfAHeldLayerTruncatedWhileTheCoreCopiesItDoesNotEndTheCore) {
  const std::string pages(2 * 4096, 'x');
  settings.layer_may_be_held = true;
  // The holder adds a file once the plan is made, and empties it once it has been looked at.
  fs::create_directories(layer);
  settings.after_backups = [&] { in_layer("late.txt", pages); };
  settings.check = [&](const fs::path& path) -> std::optional<std::string> {
    const auto seen = seen_by_check(path);
    ::truncate((layer / "late.txt").c_str(), 0);
    if (seen != pages) return "not what was written";
    return std::nullopt;
  };
  const auto child = ::fork();
  if (child == 0) {
    const auto failures = commit().failures;
    for (const auto& failure : failures) std::fprintf(stderr, "%s\n", failure.c_str());
    ::_exit(failures.empty() ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ws.read("late.txt").value_or("").size(), pages.size());
}

TEST_F(CommandChanges, TheCheckOfAHeldLayerIsNeverLedThroughALinkSwappedIn) {
  const auto secrets = ws.outside() / "secrets";
  ws.write(secrets / "b.docx", "secret");
  fs::create_directories(layer / "trap");
  ASSERT_EQ(::mkfifo((layer / "trap" / "b.docx").c_str(), 0600), 0);
  // Where the holder points the folder that the plan is walking: a folder of the user's, or a
  // folder of the layer with a pipe that nobody writes.
  for (const auto& destination : {secrets, fs::path("trap")}) {
    SCOPED_TRACE(destination);
    base::remove_tree(layer / "sub");
    base::remove_tree(layer / "sub-old");
    in_layer("sub/a.txt", "a");
    in_layer("sub/b.docx", "the command's");
    settings.layer_may_be_held = true;
    std::vector<std::string> seen;
    bool swapped = false;
    settings.check = [&](const fs::path& path) -> std::optional<std::string> {
      seen.push_back(seen_by_check(path));
      if (!std::exchange(swapped, true)) {
        fs::rename(layer / "sub", layer / "sub-old");
        fs::create_directory_symlink(destination, layer / "sub");
      }
      return std::nullopt;
    };

    commit();
    EXPECT_THAT(seen, testing::IsSupersetOf({"a", "the command's"}));
    EXPECT_THAT(seen, testing::Each(testing::AnyOf("a", "the command's")));
  }
}

TEST_F(CommandChanges, AFileMadeReadOnlyIsNotReplaced) {
  const auto kept = ws.write("signed.txt", "signed");
  ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
  const auto started = change_stamp_now(ws.root());
  ::usleep(20'000);
  in_layer("signed.txt", "forged");

  EXPECT_THAT(commit(started).failures,
              ElementsAre(testing::StartsWith(
                  "Failed to save signed.txt: Error writing file: Permission denied")));
  EXPECT_EQ(ws.read("signed.txt"), "signed");
}

TEST_F(CommandChanges, AFileWhoseBackupCannotBeWrittenIsNotReplaced) {
  ws.write("contract.txt", "signed");
  const auto store = tools::file_history::history_dir().value();
  ws.write(store, "");
  const auto started = change_stamp_now(ws.root());
  ::usleep(20'000);
  in_layer("contract.txt", "forged");

  EXPECT_THAT(commit(started).failures,
              ElementsAre(testing::AllOf(
                  testing::StartsWith("Not changed: the backup of contract.txt could not be "
                                      "written: "),
                  testing::EndsWith("'s version stays in .velmar/kept/contract.txt."))));
  EXPECT_EQ(ws.read("contract.txt"), "signed");
  EXPECT_EQ(ws.read(".velmar/kept/contract.txt"), "forged");
  fs::remove(store);
}

TEST_F(CommandChanges, AFileWhoseBackupTheLimitsPruneAtOnceIsStillCommitted) {
  const std::string old(600'000, 'o');
  ws.write("a.bin", old);
  ws.write("b.bin", old);
  const auto started = change_stamp_now(ws.root());
  ::usleep(20'000);
  in_layer("a.bin", "new a");
  in_layer("b.bin", "new b");
  // Room for one of the two old versions, neither of which is kept as the first of its
  // conversation.
  settings.history.max_storage_mb = 1;
  settings.history.protected_days = 0;

  EXPECT_THAT(commit(started).failures, ElementsAre());
  EXPECT_EQ(ws.read("a.bin"), "new a");
  EXPECT_EQ(ws.read("b.bin"), "new b");
  EXPECT_EQ(backups(), (std::map<std::string, std::string>{{"b.bin", old}}));
}

TEST_F(CommandChanges, NoAttributeSetIdBitOrSharedFileOfTheLayerReachesTheWorkspace) {
  const auto script = in_layer("run.sh", "#!/bin/sh");
  ASSERT_EQ(::chmod(script.c_str(), 06755), 0);
  for (const auto* name : {"user.overlay.origin", "user.note"})
    ASSERT_EQ(::setxattr(script.c_str(), name, "x", 1, 0), 0) << name;
  // Two names of one file in the layer are two files in the workspace, as the command's copy
  // would have made them.
  const auto first = in_layer("first.txt", "one file");
  ASSERT_EQ(::link(first.c_str(), (layer / "second.txt").c_str()), 0);

  EXPECT_THAT(commit().failures, ElementsAre());
  EXPECT_EQ(status_of(ws.root() / "run.sh").st_mode & 07777, 0755);
  EXPECT_EQ(::listxattr((ws.root() / "run.sh").c_str(), nullptr, 0), 0);
  EXPECT_EQ(ws.read("first.txt"), "one file");
  EXPECT_EQ(ws.read("second.txt"), "one file");
  EXPECT_NE(status_of(ws.root() / "first.txt").st_ino, status_of(ws.root() / "second.txt").st_ino);
  EXPECT_EQ(status_of(ws.root() / "first.txt").st_nlink, 1);
}

TEST_F(CommandChanges, ALayerOnAnotherFileSystemIsCopied) {
  const auto elsewhere = base::TempDir::create("/dev/shm/velmar-layer").value();
  if (status_of(elsewhere.path()).st_dev == status_of(ws.root()).st_dev)
    GTEST_SKIP() << "no second file system here";
  layer = elsewhere.path() / "upper";
  ws.write("a.txt", "old");
  in_layer("a.txt", "new");

  EXPECT_THAT(commit().failures, ElementsAre());
  EXPECT_EQ(ws.read("a.txt"), "new");
  EXPECT_EQ(backups(), (std::map<std::string, std::string>{{"a.txt", "old"}}));
}

constexpr off_t SPARSE_SIZE = off_t{64} << 30;
constexpr std::string_view SPARSE_END = "end";

/// A file of 64 GiB that holds a few bytes at its start and its end, as `truncate -s` and a write
/// leave it.
void write_sparse(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::pwrite(file, "start", 5, 0), 5);
  ASSERT_EQ(::pwrite(file, SPARSE_END.data(), SPARSE_END.size(),
                     SPARSE_SIZE - static_cast<off_t>(SPARSE_END.size())),
            static_cast<ssize_t>(SPARSE_END.size()));
  ::close(file);
}

/// Whether `path` is that file, and takes no more of the disk than its bytes.
void expect_sparse(const fs::path& path) {
  const auto status = status_of(path);
  EXPECT_EQ(status.st_size, SPARSE_SIZE) << path;
  EXPECT_LT(status.st_blocks * 512, 1 << 20) << path;
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string start(5, '\0');
  std::string end(SPARSE_END.size(), '\0');
  EXPECT_EQ(::pread(file, start.data(), start.size(), 0), 5);
  EXPECT_EQ(::pread(file, end.data(), end.size(), SPARSE_SIZE - static_cast<off_t>(end.size())),
            static_cast<ssize_t>(end.size()));
  ::close(file);
  EXPECT_EQ(start, "start");
  EXPECT_EQ(end, SPARSE_END);
}

// A command's `truncate -s 1T` costs the layer nothing; where the commit copies, it must cost the
// user's disk nothing either.
TEST_F(CommandChanges, AFileFullOfHolesIsCopiedWithItsHoles) {
  const auto elsewhere = base::TempDir::create("/dev/shm/velmar-layer").value();
  const bool other_file_system = status_of(elsewhere.path()).st_dev != status_of(ws.root()).st_dev;
  struct Way {
    const char* name;
    bool held;
    bool on_another_file_system;
  };
  for (const auto& way : {Way{"held.bin", true, false}, Way{"moved.bin", false, true}}) {
    if (way.on_another_file_system && !other_file_system) continue;
    layer = (way.on_another_file_system ? elsewhere.path() : ws.outside()) / "upper";
    settings.layer_may_be_held = way.held;
    write_sparse(layer / way.name);
    EXPECT_THAT(commit().failures, ElementsAre()) << way.name;
    expect_sparse(ws.root() / way.name);
    base::remove_tree(layer);
  }

  // And so is a version that is kept aside.
  ws.write("refused.docx", "the user's");
  write_sparse(layer / "refused.docx");
  EXPECT_THAT(commit(LONG_AGO).failures, ElementsAre(testing::HasSubstr("changed while")));
  expect_sparse(ws.root() / ".velmar/kept/refused.docx");
}

TEST_F(CommandChanges, ACrashBetweenBackupAndReplacementLosesNothing) {
  ws.write("a.txt", "old");
  in_layer("a.txt", "new");
  settings.after_backups = [] { ::_exit(0); };
  const auto child = ::fork();
  if (child == 0) commit();
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);

  EXPECT_EQ(ws.read("a.txt"), "old");
  EXPECT_EQ(backups(), (std::map<std::string, std::string>{{"a.txt", "old"}}));
  // The next start gives the backup a file of its own, so that the user's next save in place
  // does not change it.
  EXPECT_THAT(tools::file_history::tidy_store({}), Succeeds());
  write_in_place(ws.root() / "a.txt", "saved in place");
  EXPECT_EQ(backups(), (std::map<std::string, std::string>{{"a.txt", "old"}}));
}

TEST_F(CommandChanges, AFileTheUserSavesDuringTheCommitKeepsABackupOfItsOwn) {
  ws.write("a.txt", "old");
  const auto started = change_stamp_now(ws.root());
  in_layer("a.txt", "the command's");
  settings.after_backups = [&] {
    // Past the coarse clock's tick, so that the save gets a stamp of its own.
    ::usleep(20'000);
    write_in_place(ws.root() / "a.txt", "the user's");
  };

  EXPECT_THAT(commit(started).failures,
              ElementsAre(testing::StartsWith("Failed to save a.txt: it changed while")));
  EXPECT_EQ(ws.read("a.txt"), "the user's");
  ASSERT_EQ(backups_of("a.txt").size(), 1);
  EXPECT_EQ(status_of(backups_of("a.txt").front()).st_nlink, 1);
  write_in_place(ws.root() / "a.txt", "saved again");
  EXPECT_NE(ws.read(backups_of("a.txt").front()), "saved again");
}

/// A commit of `files` changed files whose child stops where its backups are made but the history
/// names none of them yet: the test holds the history's lock until `release`.
class HeldCommit {
 public:
  static constexpr int FILES = 20;
  /// Long enough for the slowest machine to make a score of links.
  static constexpr auto BOUND = std::chrono::seconds(60);

  HeldCommit(const TempWorkspace& ws, const fs::path& layer,
             const std::function<CommitOutcome()>& commit)
      : store_(tools::file_history::history_dir().value()) {
    for (int i = 0; i < FILES; ++i) {
      ws.write(fmt::format("f{}.txt", i), fmt::format("old {}", i));
      ws.write(layer / fmt::format("f{}.txt", i), fmt::format("new {}", i));
    }
    EXPECT_THAT(base::create_dirs(store_), Succeeds());
    lock_ = ::open((store_ / "manifest.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(lock_, LOCK_EX), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(lock_);
      ::_exit(commit().failures.empty() ? 0 : 1);
    }
  }
  ~HeldCommit() {
    release();
    if (child_ > 0 && ::waitpid(child_, nullptr, WNOHANG) == 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  /// Whether the child made all its backups and waits for the lock, within the bound.
  bool wait_for_backups() const {
    const auto until = std::chrono::steady_clock::now() + BOUND;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(child_, nullptr, WNOHANG) != 0) return false;
      if (copies() == FILES) return true;
      ::usleep(5'000);
    }
    return false;
  }
  /// The whole copies in the store, wherever they are in it.
  int copies() const {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(store_)) {
      const auto name = entry.path().filename().string();
      if (entry.is_regular_file() && !name.starts_with("manifest.") &&
          !name.starts_with(".pending-"))
        ++count;
    }
    return count;
  }
  void release() {
    if (lock_ < 0) return;
    ::flock(lock_, LOCK_UN);
    ::close(lock_);
    lock_ = -1;
  }
  /// Gives whether the child committed all, within the bound.
  bool finish() {
    const auto until = std::chrono::steady_clock::now() + BOUND;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      ::usleep(5'000);
    }
    return false;
  }
  void signal(int number) const { ::kill(child_, number); }
  pid_t child() const { return child_; }

  /// Every name in the store, wherever it is in it, and every name that it should hold: the
  /// manifest's and those of the copies that it lists.
  std::pair<std::set<std::string>, std::set<std::string>> names() const {
    std::set<std::string> stored;
    for (const auto& entry : fs::recursive_directory_iterator(store_))
      stored.insert(entry.path().lexically_relative(store_).string());
    std::set<std::string> named = {"manifest.json", "manifest.lock"};
    const auto entries = tools::file_history::read_manifest().value();
    for (const auto& entry : entries) named.insert(entry.backup_filename);
    return {stored, named};
  }

 private:
  fs::path store_;
  int lock_ = -1;
  pid_t child_ = -1;
};

TEST_F(CommandChanges, ACommitKilledBeforeTheHistoryNamesItsBackupsLeavesNoneAfterTheNextWrite) {
  HeldCommit held(ws, layer, [&] { return commit(); });
  ASSERT_TRUE(held.wait_for_backups());
  held.signal(SIGKILL);
  ::waitpid(held.child(), nullptr, 0);
  held.release();

  for (int i = 0; i < HeldCommit::FILES; ++i)
    EXPECT_EQ(ws.read(fmt::format("f{}.txt", i)), fmt::format("old {}", i));
  ASSERT_THAT(tools::file_history::backup_file(ws.write("other.txt", "x"), ws.root(), {}, "edit"),
              Succeeds());
  const auto [stored, named] = held.names();
  EXPECT_EQ(stored, named);
}

TEST_F(CommandChanges, NoTidyUpTakesTheBackupsOfACommitStillUnderWay) {
  HeldCommit held(ws, layer, [&] { return commit(); });
  ASSERT_TRUE(held.wait_for_backups());
  held.signal(SIGSTOP);
  ASSERT_EQ(::waitpid(held.child(), nullptr, WUNTRACED), held.child());
  held.release();
  {
    // Long after the backups were made, as a start beside a commit that is very slow.
    TestClock clock;
    clock.advance(std::chrono::minutes(2));
    EXPECT_THAT(tools::file_history::tidy_store({}), Succeeds());
    EXPECT_THAT(tools::file_history::backup_file(ws.write("other.txt", "x"), ws.root(), {}, "edit"),
                Succeeds());
  }
  EXPECT_EQ(held.copies(), HeldCommit::FILES + 1);
  held.signal(SIGCONT);
  ASSERT_TRUE(held.finish());

  for (int i = 0; i < HeldCommit::FILES; ++i) {
    const auto name = fmt::format("f{}.txt", i);
    EXPECT_EQ(ws.read(name), fmt::format("new {}", i));
    ASSERT_EQ(backups_of(name).size(), 1U) << name;
    EXPECT_EQ(ws.read(backups_of(name).front()), fmt::format("old {}", i));
  }
  const auto [stored, named] = held.names();
  EXPECT_EQ(stored, named);
}

TEST_F(CommandChanges, TheLinkOfACommitKilledAtItsRenameGoesAtTheNextWriteThereOrStart) {
  const auto folder = ws.root() / "papers";
  const auto links_beside = [&] {
    std::vector<fs::path> found;
    for (const auto& path : base::entries_of(folder)) {
      if (base::is_temp_name(path.filename().string()) && fs::is_symlink(path))
        found.push_back(path);
    }
    return found;
  };
  const auto tidy_at_start = [] {
    TestClock clock;
    clock.advance(std::chrono::minutes(2));
    return base::tidy_abandoned_writes();
  };
  for (const bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "at the next start" : "at the next write there");
    base::remove_tree(layer);
    ws.write("papers/a.txt", "mine");
    fs::create_directories(layer / "papers");
    fs::create_symlink("a.txt", layer / "papers/link");
    StoppedAtRename held([&] { commit(); });
    ASSERT_TRUE(held.stopped());
    const auto before = links_beside();
    ASSERT_EQ(before.size(), 1U);
    // Neither a write there nor a start beside the live commit takes its link.
    base::remove_abandoned_writes_beside(folder / "a.txt");
    tidy_at_start();
    EXPECT_EQ(links_beside(), before);

    held.kill();
    if (at_start) {
      EXPECT_GT(tidy_at_start(), 0U);
    } else {
      base::remove_abandoned_writes_beside(folder / "a.txt");
    }
    EXPECT_THAT(links_beside(), ElementsAre());
    EXPECT_EQ(ws.read("papers/a.txt"), "mine");
    EXPECT_FALSE(fs::exists(folder / "link"));
  }
}

/// Makes `depth` folders `d`, each in the one before, below `folder`, and a file in the last.
void make_chain(const fs::path& folder, int depth) {
  ASSERT_THAT(base::create_dirs(folder), Succeeds());
  auto at = base::File::open(folder, O_RDONLY | O_DIRECTORY).value();
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(at.descriptor(), "d", 0700), 0);
    at = base::File::open_at(at, "d", O_RDONLY | O_DIRECTORY).value();
  }
  ASSERT_TRUE(base::File::open_at(at, "f.txt", O_WRONLY | O_CREAT, 0600));
}

/// Removes such a chain, whose paths are longer than the system lets a name be, level by level.
void remove_chain(const fs::path& folder) {
  const auto top = base::File::open(folder, O_RDONLY | O_DIRECTORY);
  if (!top) return;
  const int at = top->descriptor();
  ::unlinkat(at, "d/f.txt", 0);
  while (::renameat(at, "d/d", at, "next") == 0) {
    ::unlinkat(at, "d/f.txt", 0);
    ::unlinkat(at, "d", AT_REMOVEDIR);
    ::renameat(at, "next", at, "d");
  }
  ::unlinkat(at, "d", AT_REMOVEDIR);
}

TEST_F(CommandChanges, AChainOfFoldersDeeperThanTheWalksGoIsRefusedAndTheRestCommitted) {
  make_chain(layer, 9000);
  in_layer("top.txt", "the command's");
  const auto outcome = commit();
  remove_chain(layer);

  EXPECT_EQ(ws.read("top.txt"), "the command's");
  ASSERT_EQ(outcome.failures.size(), 1U);
  EXPECT_THAT(outcome.failures.front(), testing::HasSubstr("folders deep"));
  EXPECT_LT(outcome.failures.front().size(), 4096U);
  remove_chain(ws.root());
}

TEST(ChangeStamp, MakesItsProbeInsideWhileTheFolderIsSwappedForALink) {
  const TempWorkspace ws;
  const auto tmp = ws.root() / ".velmar/tmp";
  fs::create_directories(tmp);
  fs::create_directories(ws.outside());
  const auto swap = ws.root() / ".velmar/swap";
  ws.link(swap, ws.outside());
  {
    const std::jthread swapper([&](std::stop_token stop) {
      while (!stop.stop_requested())
        ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    for (int i = 0; i < 2000; ++i) EXPECT_GT(change_stamp_now(ws.root()), 0);
  }
  EXPECT_TRUE(fs::is_empty(ws.outside()));
}

}  // namespace
}  // namespace velmar_desktop::workspace
