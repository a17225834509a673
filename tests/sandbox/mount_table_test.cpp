#include "sandbox/mount_table.h"

#include <gtest/gtest.h>

namespace velmar_desktop::sandbox {
namespace {

// As the kernel writes it: the folder itself a mount, a disk below it, a neighbour whose name
// begins like it, and a share whose point holds a blank.
constexpr std::string_view TABLE =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 8:2 / /home/ann rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "31 30 0:40 / /home/ann/Work/disk rw,relatime shared:3 - vfat /dev/sdb1 rw\n"
    "32 30 0:41 / /home/ann/Work2 rw - tmpfs tmpfs rw\n"
    "33 30 0:42 / /home/ann/Shared\\040files/drive rw - fuse.sshfs host: rw\n";

TEST(MountTable, TellsAFolderBelowWhichAnotherFileSystemIsMounted) {
  const struct {
    const char* folder;
    bool holds;
  } cases[] = {
      {"/home/ann/Work", true},
      {"/home/ann/Work/", true},
      {"/home/ann", true},
      {"/", true},
      {"/home/ann/Work/disk", false},
      {"/home/ann/Work/disk/in", false},
      {"/home/ann/Work2", false},
      {"/home/ann/Documents", false},
      {"/home/ann/Shared files", true},
      {"/home/ann/Shared", false},
  };
  for (const auto& [folder, holds] : cases)
    EXPECT_EQ(holds_mounts_below(folder, TABLE), holds) << folder;
  EXPECT_FALSE(holds_mounts_below("/home/ann/Work", ""));
}

TEST(MountTable, AnOverlayCoversAFolderOfThisSystemWithoutMountsBelowIt) {
  EXPECT_TRUE(overlay_can_cover(fs::temp_directory_path() / "no such folder"));
  EXPECT_FALSE(overlay_can_cover("/"));
}

}  // namespace
}  // namespace velmar_desktop::sandbox
