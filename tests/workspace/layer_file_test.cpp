/*
 * Checks copying single files out of a folder, with real files, pipes, links and holes on disk.
 * Two tests go through copy_privately, which gets an open folder, a bare file name and a directory
 * for copies, and gives back a result holding the copy's path and its stat data. The last drives
 * copy_sparse directly on two open files and a size. Each test builds its sources first, then
 * compares the copy's bytes, size or disk use with them.
 */
#include "workspace/layer_file.h"

#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::workspace {
namespace {

using namespace support;

TEST(PrivateCopy, TakesOnlyARegularFileAndNeverWaitsOnAPipe) {
  TempWorkspace ws;
  const auto layer = ws.outside() / "upper";
  const auto copies = ws.outside() / "copies";
  fs::create_directories(copies);
  ws.write(layer / "a.docx", "the command's");
  ws.write(ws.outside() / "secret.docx", "secret");
  // Opening a pipe for reading blocks until a writer comes, and none does here, so a copy that
  // opened it plainly would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((layer / "pipe.docx").c_str(), 0600), 0);
  fs::create_symlink(ws.outside() / "secret.docx", layer / "link.docx");
  fs::create_directories(layer / "folder.docx");
  const auto folder = base::File::open(layer, O_RDONLY | O_DIRECTORY).value();

  const auto copy = copy_privately(folder, "a.docx", copies);
  ASSERT_THAT(copy, Succeeds());
  // The copy lies one directory below copies, not directly in it, and keeps its own file name.
  EXPECT_EQ(copy->path().parent_path().parent_path(), copies);
  EXPECT_EQ(base::file_name(copy->path()), "a.docx");
  EXPECT_EQ(ws.read(copy->path()), "the command's");
  EXPECT_EQ(copy->status.st_size, 13);
  // The link points to an existing regular file, so only a refusal to follow links makes it fail.
  for (const auto* name : {"pipe.docx", "link.docx", "folder.docx", "missing.docx"})
    EXPECT_FALSE(copy_privately(folder, name, copies)) << name;
}

// The staging of a script's files takes its copies this way: a file of holes stays one.
TEST(PrivateCopy, KeepsTheHolesOfAFile) {
  TempWorkspace ws;
  const auto layer = ws.outside() / "upper";
  const auto copies = ws.outside() / "copies";
  fs::create_directories(copies);
  fs::create_directories(layer);
  constexpr off_t SIZE = off_t{64} << 30;
  const int file = ::open((layer / "big.xlsx").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  // Two bytes at 32 GiB, then a size of 64 GiB, leave a hole on either side of the data.
  ASSERT_EQ(::pwrite(file, "PK", 2, SIZE / 2), 2);
  ASSERT_EQ(::ftruncate(file, SIZE), 0);
  ::close(file);
  const auto folder = base::File::open(layer, O_RDONLY | O_DIRECTORY).value();

  const auto copy = copy_privately(folder, "big.xlsx", copies);
  ASSERT_THAT(copy, Succeeds());
  struct stat status{};
  ASSERT_EQ(::stat(copy->path().c_str(), &status), 0);
  EXPECT_EQ(status.st_size, SIZE);
  // st_blocks counts units of 512 bytes, so the 64 GiB copy must take up less than 1 MiB on disk.
  EXPECT_LT(status.st_blocks * 512, 1 << 20);
  EXPECT_EQ(copy->status.st_size, SIZE);
  const int copied = ::open(copy->path().c_str(), O_RDONLY | O_CLOEXEC);
  std::string middle(4, '?');
  // Reading from one byte before the data takes in the last zero of one hole, PK and the first
  // zero of the next.
  EXPECT_EQ(::pread(copied, middle.data(), middle.size(), SIZE / 2 - 1), 4);
  ::close(copied);
  // The length is given because the text starts with a zero byte and would otherwise end up empty.
  EXPECT_EQ(middle, std::string("\0PK\0", 4));
}

// Data that starts or ends inside a block, beside holes at the start, in the middle and at the
// end, comes out byte for byte, on the file's own file system and on another one (where the
// kernel may refuse to copy between the two and the bytes are read and written).
TEST(SparseCopy, KeepsEveryByteAtTheEdgesOfItsHoles) {
  TempWorkspace ws;
  const auto elsewhere = base::TempDir::create("/dev/shm/velmar-sparse").value();
  struct Piece {
    off_t at;
    std::string_view bytes;
  };
  struct Layout {
    const char* name;
    std::vector<Piece> pieces;
    off_t size;
  };
  constexpr off_t MIB = off_t{1} << 20;
  // Pieces straddle boundaries on purpose: "ab" at 4095 puts one byte on each side of 4096. The 12
  // bytes at 3 MiB + 1 end exactly at the size, 3 MiB + 13, so no hole follows them.
  const std::vector<Layout> layouts = {
      {"data only", {{0, "whole"}}, 5},
      {"hole first", {{3 * MIB + 1, "after a hole"}}, 3 * MIB + 13},
      {"hole at the end", {{0, "x"}, {MIB - 1, "edge"}}, 5 * MIB},
      {"holes between", {{4095, "ab"}, {2 * MIB + 4097, "cd"}, {4 * MIB - 1, "ef"}}, 4 * MIB + 1},
      {"only a hole", {}, 2 * MIB},
  };
  // Only the source changes folder; the target stays in the workspace.
  for (const auto& folder : {ws.outside(), elsewhere.path()}) {
    for (const auto& layout : layouts) {
      const auto from_path = folder / "from.bin";
      const auto to_path = ws.outside() / "to.bin";
      {
        // Truncating clears the previous layout, whose bytes would otherwise show up in this one's
        // holes.
        const auto from = base::File::open(from_path, O_RDWR | O_CREAT | O_TRUNC, 0600).value();
        for (const auto& piece : layout.pieces)
          ASSERT_EQ(::pwrite(from.descriptor(), piece.bytes.data(), piece.bytes.size(), piece.at),
                    static_cast<ssize_t>(piece.bytes.size()));
        // Writing alone ends the file at its last piece; this adds the hole at the end, or the
        // whole file when there are no pieces.
        ASSERT_EQ(::ftruncate(from.descriptor(), layout.size), 0);
        const auto to = base::File::open(to_path, O_WRONLY | O_CREAT | O_TRUNC, 0600).value();
        ASSERT_THAT(copy_sparse(from, to, layout.size), Succeeds()) << layout.name;
      }
      EXPECT_EQ(ws.read(to_path), ws.read(from_path)) << layout.name << " from " << folder;
    }
  }
}

}  // namespace
}  // namespace velmar_desktop::workspace
