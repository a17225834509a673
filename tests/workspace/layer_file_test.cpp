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

}  // namespace
}  // namespace velmar_desktop::workspace
