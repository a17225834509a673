#include "workspace/root.h"

#include <array>
#include <csignal>
#include <cstddef>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/matchers.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : base::entries_of(folder)) names.push_back(entry.filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(WorkspaceRoot, WritesMakeFoldersKeepPermissionsAndLeaveNothingBeside) {
  const TempWorkspace ws;
  const auto root = WorkspaceRoot::open(ws.root()).value();
  const auto made = checked_write_slot("new/sub/a.txt", root, true);
  ASSERT_THAT(made, Succeeds());
  const auto& slot = *made;
  EXPECT_EQ(slot.path, root.path() / "new/sub/a.txt");
  ASSERT_THAT(slot.write("one"), Succeeds());
  ::chmod((ws.root() / "new/sub/a.txt").c_str(), 0640);
  ASSERT_THAT(slot.write("two"), Succeeds());

  EXPECT_EQ(ws.read("new/sub/a.txt"), "two");
  EXPECT_EQ(base::file_info(ws.root() / "new/sub/a.txt")->permissions, 0640U);
  EXPECT_THAT(names_in(ws.root() / "new/sub"), testing::ElementsAre("a.txt"));
  EXPECT_THAT(root.read("new/sub/a.txt"), Yields("two"));
  EXPECT_THAT(root.read(root.path() / "new/sub/a.txt"), Yields("two"));
  ASSERT_THAT(slot.remove(), Succeeds());
  EXPECT_FALSE(base::path_exists(ws.root() / "new/sub/a.txt"));

  EXPECT_THAT(checked_write_slot("missing/a.txt", root, false), FailsWith("No such file"));
  for (const auto& name : {std::string("a\0b", 3), std::string("d\0/a", 4)}) {
    EXPECT_THAT(root.slot(name, true), FailsWith("NUL"));
    EXPECT_THAT(root.read(name), FailsWith("NUL"));
  }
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
  EXPECT_THAT(root.read("/proc/self/root/etc/hostname"), FailsWith(OUTSIDE_WORKSPACE));

  // A workspace opened by a way through a link takes paths joined to either way.
  const auto by_link = ws.outside().parent_path() / "ws-link";
  ws.link(by_link, ws.root());
  const auto linked = WorkspaceRoot::open(by_link).value();
  EXPECT_THAT(linked.read(by_link / "real/own.txt"), Yields("own"));
  EXPECT_THAT(linked.read(ws.root() / "real/own.txt"), Yields("own"));
  EXPECT_THAT(linked.read(by_link / "../ws-side/secret"), FailsWith(OUTSIDE_WORKSPACE));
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
  EXPECT_THAT(root.read(home / "notes.txt"), Yields("notes"));

  fs::remove(home / "notes.txt");
  fs::create_symlink(".local/share/velmar-services/token-secret", home / "notes.txt");
  EXPECT_THAT(root.read(home / "notes.txt"), FailsWith(OUTSIDE_WORKSPACE));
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
    EXPECT_TRUE(bytes == old_bytes || bytes == new_bytes) << bytes.size();
    EXPECT_THAT(names_in(ws.root()), testing::ElementsAre("big.bin"));
  }
}

/// Stops the process at its first rename, as a kill would find it once its file has a name beside
/// the one that it writes: the pipe `told` hears of it, and the process waits for its end.
void stop_at_first_rename(int told) {
  static int pipe_end = -1;
  pipe_end = told;
  struct sigaction action{};
  action.sa_handler = [](int) {
    const char byte = 1;
    if (::write(pipe_end, &byte, 1) == 1) {
      while (true) ::pause();
    }
    ::_exit(1);
  };
  ::sigaction(SIGSYS, &action, nullptr);
  // Either rename traps; all else is let through.
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_renameat
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 1, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    ::_exit(2);
}

TEST(WorkspaceRoot, WhatAWriteKilledBeforeItsRenameLeftGoesAtTheNextStart) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over a file" : "a new file");
    const TempWorkspace ws;
    const auto folder = ws.root() / "papers";
    if (existing) ws.write(folder / "a.txt", "old");
    if (!existing) fs::create_directories(folder);
    std::array<int, 2> told{};
    ASSERT_EQ(::pipe(told.data()), 0);
    const auto child = ::fork();
    if (child == 0) {
      const auto root = WorkspaceRoot::open(ws.root()).value();
      const auto slot = root.slot("papers/a.txt", false).value();
      stop_at_first_rename(told[1]);
      slot.write("new");
      ::_exit(3);
    }
    ::close(told[1]);
    pollfd stopped{.fd = told[0], .events = POLLIN};
    const bool at_rename = ::poll(&stopped, 1, 60'000) == 1;
    ::close(told[0]);
    // The start of another core beside the write does not take its file.
    const auto before = names_in(folder);
    workspace::tidy_abandoned_writes();
    EXPECT_EQ(names_in(folder), before);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(at_rename);
    EXPECT_THAT(before, testing::Contains(testing::StartsWith(".velmar-")));

    {
      // The next start, once the note is surely abandoned.
      support::TestClock clock;
      clock.advance(std::chrono::minutes(2));
      EXPECT_GT(workspace::tidy_abandoned_writes(), 0U);
    }
    EXPECT_EQ(names_in(folder),
              existing ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(ws.read(folder / "a.txt"), "old");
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

  std::atomic<bool> done = false;
  std::jthread swapper([&] {
    while (!done) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  int wrote = 0;
  // At least 200 tries, and more until one write has gone through, which a busy machine may take.
  for (int i = 0; i < 200 || (wrote == 0 && i < 20'000); ++i) {
    if (auto slot = checked_write_slot("r/x.txt", root, true); slot && slot->write("inside")) {
      ++wrote;
    }
    if (const auto bytes = root.read(root.path() / "r/x.txt")) {
      EXPECT_EQ(*bytes, "inside");
    }
  }
  done = true;
  swapper.join();

  EXPECT_EQ(ws.read(ws.outside() / "x.txt"), "secret");
  EXPECT_THAT(names_in(ws.outside()), testing::ElementsAre("x.txt"));
  EXPECT_GT(wrote, 0);
}

}  // namespace
}  // namespace velmar_desktop::tools
