/*
 * Exercises WorkspaceRoot, which opens a workspace folder once and then reads below it or hands
 * out slots that write or remove one file. The first tests cover ordinary writes and links,
 * calling root.read and root.slot directly to show that they refuse a way out without an earlier
 * path check. The later ones kill writers in the middle of their work, or swap a folder with a
 * link while it is in use, and then inspect what is left on disk. Leftover files go through
 * base::tidy_abandoned_writes or a later write, with a TestClock moved forward to make them old
 * enough.
 */
#include "workspace/root.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <functional>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/locations.h"
#include "support/matchers.h"
#include "support/stop_at_rename.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"
#include "workspace/layout.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;

// Sorted because a folder is listed in no fixed order, while the callers compare against exact
// sequences.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : base::entries_of(folder)) names.push_back(entry.filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(WorkspaceRoot, WritesMakeFoldersKeepPermissionsAndLeaveNothingBeside) {
  const TempWorkspace ws;
  const auto root = WorkspaceRoot::open(ws.root()).value();
  // The last argument allows missing folders to be made; with false, as for missing/a.txt below,
  // the missing folder is an error.
  const auto made = checked_write_slot("new/sub/a.txt", root, true);
  ASSERT_THAT(made, Succeeds());
  const auto& slot = *made;
  EXPECT_EQ(slot.path, root.path() / "new/sub/a.txt");
  ASSERT_THAT(slot.write("one"), Succeeds());
  ::chmod((ws.root() / "new/sub/a.txt").c_str(), 0640);
  // Writes through the same slot again after the mode was changed to 0640: the new contents must
  // keep that mode rather than bring back a default one.
  ASSERT_THAT(slot.write("two"), Succeeds());

  EXPECT_EQ(ws.read("new/sub/a.txt"), "two");
  EXPECT_EQ(base::file_info(ws.root() / "new/sub/a.txt")->permissions, 0640U);
  EXPECT_THAT(names_in(ws.root() / "new/sub"), testing::ElementsAre("a.txt"));
  EXPECT_THAT(root.read("new/sub/a.txt"), Yields("two"));
  EXPECT_THAT(root.read(root.path() / "new/sub/a.txt"), Yields("two"));
  ASSERT_THAT(slot.remove(), Succeeds());
  EXPECT_FALSE(base::path_exists(ws.root() / "new/sub/a.txt"));

  EXPECT_THAT(checked_write_slot("missing/a.txt", root, false), FailsWith("No such file"));
  // The explicit lengths keep the NUL in the name, once in the file part and once in the folder
  // part before the slash.
  for (const auto& name : {std::string("a\0b", 3), std::string("d\0/a", 4)}) {
    EXPECT_THAT(root.slot(name, true), FailsWith("NUL"));
    EXPECT_THAT(root.read(name), FailsWith("NUL"));
  }
  // Removing a.txt left its folders standing, so "new" names a folder here. The slot is still
  // handed out, and it is the write that fails.
  EXPECT_THAT(checked_write_slot("new", root, true)->write("x"), FailsWith("directory"));
}

TEST(WorkspaceRoot, FollowsLinksThatStayInsideAndRefusesTheRest) {
  const TempWorkspace ws;
  ws.write(ws.outside() / "secret", "secret");
  ws.write("real/own.txt", "own");
  ws.link("alias", ws.root() / "real");
  ws.link("relative", "real");
  const auto root = WorkspaceRoot::open(ws.root()).value();

  EXPECT_THAT(checked_write_slot("alias/new.txt", root, false)->write("x"), Succeeds());
  EXPECT_EQ(ws.read("real/new.txt"), "x");
  EXPECT_THAT(root.read("relative/own.txt"), Yields("own"));
  EXPECT_THAT(checked_write_slot("../ws-side/x", root, true), FailsWith(OUTSIDE_WORKSPACE));

  // Links that appear after the check lead nowhere outside, however they are written.
  ws.link("door", ws.outside());
  ws.link("up", "../ws-side");
  for (const auto* path : {"door/secret", "up/secret", "../ws-side/secret"}) {
    EXPECT_THAT(root.read(path), FailsWith(OUTSIDE_WORKSPACE)) << path;
    EXPECT_THAT(root.slot(path, true), FailsWith(OUTSIDE_WORKSPACE)) << path;
  }
  // On Linux /proc/self/root is a link to the root of the file system, so this path would reach
  // /etc/hostname without a single parent step.
  EXPECT_THAT(root.read("/proc/self/root/etc/hostname"), FailsWith(OUTSIDE_WORKSPACE));

  // A workspace opened by a way through a link takes paths joined to either way.
  const auto by_link = ws.outside().parent_path() / "ws-link";
  ws.link(by_link, ws.root());
  const auto linked = WorkspaceRoot::open(by_link).value();
  EXPECT_THAT(linked.read(by_link / "real/own.txt"), Yields("own"));
  EXPECT_THAT(linked.read(ws.root() / "real/own.txt"), Yields("own"));
  // Starting from an accepted prefix does not help: the parent step leaves the workspace whether
  // it is taken from the link or from the folder behind it, since both have the same parent.
  EXPECT_THAT(linked.read(by_link / "../ws-side/secret"), FailsWith(OUTSIDE_WORKSPACE));
  // The refused slots were asked for with folder creation on, so this also shows that they made
  // nothing outside.
  EXPECT_THAT(names_in(ws.outside()), testing::ElementsAre("secret"));
}

TEST(WorkspaceRoot, ALinkThatAppearsAfterTheCheckLeadsIntoNoneOfVelmarsOwnFolders) {
  // The home folder as the workspace holds the local services' secrets.
  const fs::path home = std::getenv("HOME");
  const auto secret = home / ".local/share/velmar-services/token-secret";
  fs::create_directories(secret.parent_path());
  ASSERT_TRUE(base::write_file_atomic(secret, "secret"));
  const auto root = WorkspaceRoot::open(home).value();
  ASSERT_TRUE(base::write_file_atomic(home / "notes.txt", "notes"));
  // Reads the ordinary file first, so that the refusal after the exchange can only come from the
  // link now at the same path.
  EXPECT_THAT(root.read(home / "notes.txt"), Yields("notes"));

  fs::remove(home / "notes.txt");
  fs::create_symlink(".local/share/velmar-services/token-secret", home / "notes.txt");
  // The target lies inside this workspace, since the workspace is the home folder, and is refused
  // all the same.
  EXPECT_THAT(root.read(home / "notes.txt"), FailsWith(OUTSIDE_WORKSPACE));
  // This link stops one level above the protected folder, whose name then follows in the path, so
  // looking at the link's own target is not enough.
  fs::create_symlink(".local/share", home / "shared");
  EXPECT_THAT(root.read(home / "shared/velmar-services/token-secret"),
              FailsWith(OUTSIDE_WORKSPACE));
  EXPECT_THAT(root.slot(home / "shared/velmar-services/x", true), FailsWith(OUTSIDE_WORKSPACE));
  EXPECT_THAT(root.read(secret), FailsWith(OUTSIDE_WORKSPACE));
}

TEST(WorkspaceRoot, AWriteKilledHalfwayLeavesTheOldFileAndNothingBeside) {
  const TempWorkspace ws;
  const auto old_bytes = std::string(1 << 20, 'o');
  ws.write("big.bin", old_bytes);
  // 64 MiB makes each write long enough for a kill to land inside it. The rounds wait 5, 12, 19,
  // 26 and 33 ms, to hit different moments.
  const auto new_bytes = std::string(64 << 20, 'n');
  for (int round = 0; round < 5; ++round) {
    const auto child = ::fork();
    if (child == 0) {
      const auto root = WorkspaceRoot::open(ws.root()).value();
      const auto slot = root.slot("big.bin", false).value();
      while (true) slot.write(new_bytes);
    }
    ::usleep(5000 + round * 7000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto bytes = ws.read("big.bin").value();
    // Either version may be there, but whole, as an earlier round may already have finished a
    // write. Comparing inside EXPECT_TRUE prints only the size on failure, not megabytes of text.
    EXPECT_TRUE(bytes == old_bytes || bytes == new_bytes) << bytes.size();
    EXPECT_THAT(names_in(ws.root()), testing::ElementsAre("big.bin"));
  }
}

TEST(WorkspaceRoot, WhatAWriteKilledBeforeItsRenameLeftGoesAtTheNextStart) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over a file" : "a new file");
    const TempWorkspace ws;
    const auto folder = ws.root() / "papers";
    if (existing) ws.write(folder / "a.txt", "old");
    if (!existing) fs::create_directories(folder);
    // Holds the writer just before its rename, when the new bytes are already in a file beside the
    // target but a.txt has not changed.
    StoppedAtRename held([&] {
      const auto root = WorkspaceRoot::open(ws.root()).value();
      root.slot("papers/a.txt", false).value().write("new");
    });
    // The start of another core beside the write does not take its file.
    const auto before = names_in(folder);
    base::tidy_abandoned_writes();
    EXPECT_EQ(names_in(folder), before);
    held.kill();
    ASSERT_TRUE(held.stopped());
    EXPECT_THAT(before, testing::Contains(testing::StartsWith(".velmar-")));

    {
      // The next start, once the note is surely abandoned.
      support::TestClock clock;
      // Age counts as well as the writer's death, so the clock is moved on two minutes; its block
      // ends before the next pass.
      clock.advance(std::chrono::minutes(2));
      EXPECT_GT(base::tidy_abandoned_writes(), 0U);
    }
    EXPECT_EQ(names_in(folder),
              existing ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(ws.read(folder / "a.txt"), "old");
    }
  }
}

/// The names in `folder` that a write gives its file beside the one that it writes.
std::vector<std::string> beside_in(const fs::path& folder) {
  auto names = names_in(folder);
  // Drops the ordinary names, so what remains are the leftovers of unfinished writes.
  std::erase_if(names, [](const std::string& name) { return !base::is_temp_name(name); });
  return names;
}

TEST(WorkspaceRoot, WhatAStateFileWriteKilledBeforeItsRenameLeftGoesAtTheNextWriteThereOrStart) {
  using Write = std::function<void(const TempWorkspace&, const fs::path&, std::string_view)>;
  const std::vector<std::pair<std::string, Write>> writers = {
      {"the user's folder",
       [](const TempWorkspace&, const fs::path& path, std::string_view bytes) {
         ASSERT_THAT(base::write_file_atomic(path, bytes, {.permissions = 0600}), Succeeds());
       }},
      {"the workspace's own",
       [](const TempWorkspace& ws, const fs::path& path, std::string_view bytes) {
         ASSERT_THAT(workspace::write_state_file(ws.root(), path, bytes), Succeeds());
       }},
  };
  for (const auto& [where, write] : writers) {
    for (const bool at_start : {false, true}) {
      SCOPED_TRACE(where + (at_start ? ", at the next start" : ", at the next write there"));
      const TempWorkspace ws;
      // The folder has to match the writer chosen by the label, because write_state_file works
      // below the workspace root while write_file_atomic is tried in the user's folder.
      const auto folder = where == "the user's folder" ? platform::user_dir().value() / "state"
                                                       : workspace::state_dir(ws.root());
      ws.write(folder / "memory.md", "old");
      StoppedAtRename held([&] { write(ws, folder / "memory.md", "new"); });
      ASSERT_TRUE(held.stopped());
      const auto before = beside_in(folder);
      ASSERT_EQ(before.size(), 1U);
      {
        // Neither a write there nor a start beside the live writer takes its file.
        write(ws, folder / "other.md", "x");
        support::TestClock clock;
        clock.advance(std::chrono::minutes(2));
        base::tidy_abandoned_writes();
      }
      EXPECT_EQ(beside_in(folder), before);

      held.kill();
      if (at_start) {
        support::TestClock clock;
        clock.advance(std::chrono::minutes(2));
        EXPECT_GT(base::tidy_abandoned_writes(), 0U);
      } else {
        // A write to a different file in the same folder is enough to clear what the killed write
        // of memory.md left.
        write(ws, folder / "other.md", "y");
      }
      EXPECT_THAT(beside_in(folder), testing::IsEmpty());
      EXPECT_EQ(ws.read(folder / "memory.md"), "old");
    }
  }
}

// What a process left behind by a confined command can do: exchange a folder of the workspace
// with a link to the outside as fast as it can, while the core checks and uses paths below it.
TEST(WorkspaceRoot, AFolderSwappedWithALinkOutsideIsNeverReachedThrough) {
  const TempWorkspace ws;
  ws.write(ws.outside() / "x.txt", "secret");
  ws.write("r/x.txt", "inside");
  ws.link("swap", ws.outside());
  const auto root = WorkspaceRoot::open(ws.root()).value();
  const auto folder = ws.root() / "r";
  const auto link = ws.root() / "swap";

  // Shared with the swapping thread, which loops until it is set; joining without setting it first
  // would wait forever.
  std::atomic<bool> done = false;
  std::jthread swapper([&] {
    while (!done) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  int wrote = 0;
  // At least 200 tries, and more until one write has gone through, which a busy machine may take.
  for (int i = 0; i < 200 || (wrote == 0 && i < 20'000); ++i) {
    // A refused slot or a failed write is fine here, since the link may be in place at that
    // moment. Only writes that go through are counted.
    if (auto slot = checked_write_slot("r/x.txt", root, true); slot && slot->write("inside")) {
      ++wrote;
    }
    // The read may fail too, but one that succeeds must give "inside"; "secret" would mean that it
    // went through the link.
    if (const auto bytes = root.read(root.path() / "r/x.txt")) {
      EXPECT_EQ(*bytes, "inside");
    }
  }
  done = true;
  swapper.join();

  EXPECT_EQ(ws.read(ws.outside() / "x.txt"), "secret");
  EXPECT_THAT(names_in(ws.outside()), testing::ElementsAre("x.txt"));
  // Guards against an empty success: if every write had been refused, the checks on the outside
  // folder would pass without proving anything.
  EXPECT_GT(wrote, 0);
}

}  // namespace
}  // namespace velmar_desktop::tools
