#include "workspace/paths.h"

#include "support/matchers.h"
#include "support/temp_workspace.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;

TEST(ReadPath, FindsAFileByItsNameInAnotherFolder) {
  const TempWorkspace ws;
  const auto only = ws.write("archive/2024/q3.xlsx", "");
  for (const auto* path : {"a/twice", "b/twice", ".hidden/h", "1/2/3/4/5/6/deep", "..lead"})
    ws.write(path, "");

  const auto found = validate_path("reports/q3.xlsx", ws.root()).value();
  EXPECT_EQ(found.path, only);
  EXPECT_EQ(found.note, "Path auto-resolved: reports/q3.xlsx -> archive/2024/q3.xlsx");
  EXPECT_EQ(validate_path("..lead", ws.root())->note, std::nullopt);
  EXPECT_THAT(validate_path("twice", ws.root()), FailsWith("Did you mean:\n  1. "));
  EXPECT_THAT(validate_path("missing/..", ws.root()), FailsWith("Invalid path: missing/.."));
  for (const auto* name : {"h", "deep", "Q3.xlsx"}) {
    EXPECT_THAT(validate_path(name, ws.root()), FailsWith("File not found: ")) << name;
  }
}

TEST(ReadPath, RefusesEveryWayOutOfTheWorkspace) {
  const TempWorkspace ws;
  const auto secret = ws.write(ws.outside() / "secret", "");
  ws.link("door", ws.outside());
  for (const auto* path : {"../ws-side/secret", secret.c_str(), "door/secret", "secret"}) {
    EXPECT_THAT(validate_path(path, ws.root()), FailsWith(OUTSIDE_WORKSPACE)) << path;
  }
}

TEST(WritePath, RefusesEveryWayOutOfTheWorkspace) {
  const TempWorkspace ws;
  ws.link("door", ws.outside());
  ws.link("dangling", ws.outside() / "new.txt");
  for (const auto* path : {"../a.txt", "door/a.txt", "missing/../door/a.txt", "dangling",
                           "new/../../a.txt", "..", "/", "/etc/a"}) {
    EXPECT_THAT(validate_write_path(path, ws.root()), FailsWith(OUTSIDE_WORKSPACE)) << path;
  }
  ws.link("loop", "loop");
  EXPECT_THAT(validate_write_path("loop", ws.root()), FailsWith("Invalid path"));
  EXPECT_THAT(validate_write_path(std::string("a\0b", 3), ws.root()), FailsWith("NUL"));
}

TEST(WritePath, AllowsNewFoldersAndLinksThatStayInside) {
  const TempWorkspace ws;
  ws.link("alias", "real.txt");
  for (const auto* path : {"new/sub/report.docx", "new/../x.txt", "alias"}) {
    EXPECT_THAT(validate_write_path(path, ws.root()), Yields(ws.root() / path));
  }
}

TEST(StateFiles, StayInsideTheWorkspace) {
  const TempWorkspace ws;
  EXPECT_EQ(workspace::session_log_path(ws.root(), "../../éé-long").filename(), ".._.._éé.md");
  ws.link(".velmar", ws.outside());
  EXPECT_THAT(
      workspace::write_state_file(ws.root(), workspace::project_memory_path(ws.root()), "x"),
      FailsWith(OUTSIDE_WORKSPACE));
}

}  // namespace
}  // namespace velmar_desktop::tools
