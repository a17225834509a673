#include "workspace/layer_file.h"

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
  ASSERT_EQ(::mkfifo((layer / "pipe.docx").c_str(), 0600), 0);
  fs::create_symlink(ws.outside() / "secret.docx", layer / "link.docx");
  fs::create_directories(layer / "folder.docx");
  const auto folder = base::File::open(layer, O_RDONLY | O_DIRECTORY).value();

  const auto copy = copy_privately(folder, "a.docx", copies);
  ASSERT_THAT(copy, Succeeds());
  EXPECT_EQ(copy->path().parent_path().parent_path(), copies);
  EXPECT_EQ(base::file_name(copy->path()), "a.docx");
  EXPECT_EQ(ws.read(copy->path()), "the command's");
  EXPECT_EQ(copy->status.st_size, 13);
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
  ASSERT_EQ(::pwrite(file, "PK", 2, SIZE / 2), 2);
  ASSERT_EQ(::ftruncate(file, SIZE), 0);
  ::close(file);
  const auto folder = base::File::open(layer, O_RDONLY | O_DIRECTORY).value();

  const auto copy = copy_privately(folder, "big.xlsx", copies);
  ASSERT_THAT(copy, Succeeds());
  struct stat status{};
  ASSERT_EQ(::stat(copy->path().c_str(), &status), 0);
  EXPECT_EQ(status.st_size, SIZE);
  EXPECT_LT(status.st_blocks * 512, 1 << 20);
  EXPECT_EQ(copy->status.st_size, SIZE);
  const int copied = ::open(copy->path().c_str(), O_RDONLY | O_CLOEXEC);
  std::string middle(4, '?');
  EXPECT_EQ(::pread(copied, middle.data(), middle.size(), SIZE / 2 - 1), 4);
  ::close(copied);
  EXPECT_EQ(middle, std::string("\0PK\0", 4));
}

}  // namespace
}  // namespace velmar_desktop::workspace
