/*
 * Checks that sweeping private folders takes only those nobody uses, and that removing one touches
 * nothing outside it. Leftovers are built by hand, a Python child locks one of them, and
 * remove_leftovers() is judged by its count and by what stays on disk. Other tests sweep or remove
 * while a second thread works on the same folders, or with few descriptors to spare.
 */
#include "sandbox/private_folder.h"

#include <array>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "base/process.h"
#include "platform/locations.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::sandbox {
namespace {

using namespace support;

/// Holds `folder` as a core that runs beside does, until its standard input ends.
constexpr const char* HOLDER = R"(
import fcntl, os, sys
fcntl.flock(os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY), fcntl.LOCK_EX)
os.write(1, b"held\n")
sys.stdin.read()
)";

/// A folder as a killed core leaves it: with a file copied from the workspace, a folder that a
/// command closed to itself, and a link out of it.
fs::path leave_behind(std::string_view kind, std::string_view name, const fs::path& outside) {
  const auto folder = *private_parent(kind) / name;
  const auto closed = folder / "upper/closed";
  EXPECT_THAT(base::create_dirs(closed), Succeeds());
  // Written before the folder loses its mode below: at mode 0 a user without root's rights can
  // neither add nor unlink entries there, so a sweep has to give the rights back before it can
  // empty it.
  EXPECT_THAT(base::write_file_atomic(closed / "contract.docx", "the only copy"), Succeeds());
  fs::create_symlink(outside, folder / "upper/door");
  ::chmod(closed.c_str(), 0);
  return folder;
}

TEST(Leftovers, WhatNoCoreHoldsGoesAndWhatOneHoldsStays) {
  TempWorkspace ws;
  // The file comes first, as mode 0500 then bars new entries. That mode also tells at the end
  // whether a chmod went through a `door` link.
  ws.write(ws.outside() / "mine.txt", "the user's");
  ::chmod(ws.outside().c_str(), 0500);
  const auto layer = leave_behind(LAYERS, "0123456789abcdef", ws.outside());
  const auto staged = leave_behind(STAGED, "fedcba9876543210", ws.outside());
  const auto in_use = leave_behind(LAYERS, "00000000000000aa", ws.outside());
  const auto ours = PrivateFolder::create(STAGED).value();

  auto to_child = base::Pipe::create().value();
  auto from_child = base::Pipe::create().value();
  auto holder = base::Child::spawn({.args = {"python3", "-c", HOLDER, in_use.string()}},
                                   to_child.reader.descriptor(), from_child.writer.descriptor(),
                                   STDERR_FILENO)
                    .value();
  // With this copy of the write end closed, a child that dies early gives the read below an end of
  // file instead of a wait without end.
  from_child.writer = base::File();
  ASSERT_THAT(from_child.reader.read_some(16), Yields(std::string("held\n")));

  EXPECT_EQ(remove_leftovers(), 2U);
  EXPECT_FALSE(base::path_exists(layer));
  EXPECT_FALSE(base::path_exists(staged));
  EXPECT_TRUE(base::path_exists(in_use / "upper/door"));
  EXPECT_TRUE(base::is_dir(ours.path()));
  EXPECT_THAT(base::read_file(ws.outside() / "mine.txt"), Yields(std::string("the user's")));
  EXPECT_EQ(base::file_info(ws.outside()).value().permissions & 07777, 0500U);

  // The child ends with its input, and reap() waits for that, so its lock is gone before the next
  // sweep counts `in_use` as its one folder.
  to_child.writer = base::File();
  holder.reap();
  EXPECT_EQ(remove_leftovers(), 1U);
  EXPECT_FALSE(base::path_exists(in_use));
  ::chmod(ws.outside().c_str(), 0700);
}

TEST(Leftovers, TheFlatFoldersOfEarlierVersionsGoWhenNoCoreCanStillUseThem) {
  TempWorkspace ws;
  ws.write(ws.outside() / "mine.txt", "the user's");
  const auto folder = platform::private_dirs().front();
  // As an earlier version kept a script's files aside, and left them when it was killed.
  const auto old = folder / "staged-Ab12Cd";
  const auto recent = folder / "staged-Ef34Gh";
  for (const auto& staged : {old, recent}) {
    ASSERT_THAT(base::create_dirs(staged, 0700), Succeeds());
    ASSERT_THAT(base::write_file_atomic(staged / "report.xlsx", "a copy"), Succeeds());
  }
  fs::create_symlink(ws.outside() / "mine.txt", old / "door");
  fs::create_symlink(ws.outside(), folder / "staged-Ij56Kl");
  // Has the prefix, but five characters after it where the others have six. It is aged like `old`
  // below, so its age is not what keeps it.
  const auto not_ours = ws.write(folder / "staged-notes/keep.txt", "kept");
  // One that changed in the last hour may belong to a core of that version that still runs.
  const std::array<struct timespec, 2> long_ago = {
      {{.tv_sec = 1, .tv_nsec = 0}, {.tv_sec = 1, .tv_nsec = 0}}};
  for (const auto& staged : {old, not_ours.parent_path()}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, staged.c_str(), long_ago.data(), 0), 0);
  }

  EXPECT_EQ(remove_leftovers(), 1U);
  EXPECT_FALSE(base::path_exists(old));
  EXPECT_TRUE(base::path_exists(recent / "report.xlsx"));
  EXPECT_TRUE(base::link_info(folder / "staged-Ij56Kl").value().is_link());
  EXPECT_THAT(base::read_file(not_ours), Yields(std::string("kept")));
  EXPECT_THAT(base::read_file(ws.outside() / "mine.txt"), Yields(std::string("the user's")));
}

TEST(Leftovers, AFolderBeingMadeIsNeverTakenForOne) {
  std::jthread sweeper([](std::stop_token stop) {
    while (!stop.stop_requested()) remove_leftovers();
  });
  for (int round = 0; round < 300; ++round) {
    // A sweep may fall between the steps of create(); if it took the half-made folder, this call
    // or the write after it would fail.
    const auto folder = PrivateFolder::create(round % 2 == 0 ? LAYERS : STAGED);
    ASSERT_THAT(folder, Succeeds());
    ASSERT_THAT(base::write_file_atomic(folder->path() / "copy", "bytes"), Succeeds());
  }
}

/// What another command that holds a folder of the layer open does while the layer is removed:
/// it swaps a folder there for a link to one of the user's, and back, as fast as it can.
void swap_link_in(std::stop_token stop, const fs::path& upper, const fs::path& outside) {
  // The exchange is atomic: `d` is now a folder holding `victim`, now a link to the outside
  // folder, which holds a `victim` too. Failed calls don't matter, as the removal takes entries
  // away meanwhile and the next turn makes them again.
  while (!stop.stop_requested()) {
    ::mkdir((upper / "d").c_str(), 0755);
    ::mkdir((upper / "d/victim").c_str(), 0755);
    ::symlink(outside.c_str(), (upper / "link").c_str());
    ::renameat2(AT_FDCWD, (upper / "d").c_str(), AT_FDCWD, (upper / "link").c_str(),
                RENAME_EXCHANGE);
  }
}

TEST(PrivateFolderRemoval, NeverFollowsALinkSwappedInMeanwhile) {
  TempWorkspace ws;
  const auto victim = ws.outside() / "victim";
  for (int round = 0; round < 400; ++round) {
    ASSERT_THAT(base::create_dirs(victim, 0755), Succeeds());
    ::chmod(victim.c_str(), 0755);
    ws.write(victim / "keep.txt", "the user's");
    {
      // The optional lets reset() run the removal while the thread below is swapping; that thread
      // is joined at the end of the block, before the user's files are checked.
      auto folder = std::optional(PrivateFolder::create(LAYERS).value());
      const auto upper = folder->path() / "upper";
      ASSERT_EQ(::mkdir(upper.c_str(), 0700), 0);
      std::jthread attacker(swap_link_in, upper, ws.outside());
      std::this_thread::yield();
      folder.reset();
      attacker.request_stop();
    }
    ASSERT_THAT(base::read_file(victim / "keep.txt"), Yields(std::string("the user's")))
        << "round " << round;
    ASSERT_EQ(base::file_info(victim).value().permissions & 07777, 0755U) << "round " << round;
  }
}

TEST(PrivateFolderRemoval, AChainOfFoldersDeeperThanTheCoreMayHoldDescriptorsGoesAllTheSame) {
  TempWorkspace ws;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  auto folder = std::optional(PrivateFolder::create(LAYERS).value());
  const auto path = folder->path();
  {
    auto at = base::File::open(path, O_RDONLY | O_DIRECTORY).value();
    for (int level = 0; level < 1500; ++level) {
      ASSERT_EQ(::mkdirat(at.descriptor(), "d", 0700), 0);
      at = base::File::open_at(at, "d", O_RDONLY | O_DIRECTORY).value();
    }
  }
  rlimit few = before;
  // Only the soft limit drops, so it can be raised again without privilege. Holding each of the
  // 1500 levels open on the way down would exhaust 256 descriptors after about a sixth of them.
  few.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  folder.reset();
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_FALSE(base::path_exists(path));
}

}  // namespace
}  // namespace velmar_desktop::sandbox
