#include "runner/memory_files.h"

#include "base/text.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::agent::runner {
namespace {

using namespace support;
using namespace testing;

constexpr const char* CONTEXT = ".velmar/workspace_context.md";

TEST(SessionLog, IsCutBackToWholeEntries) {
  TempWorkspace ws;
  const std::string answer(2000, 'a');
  for (int i = 0; i < 26; ++i) append_session_log(ws.root(), "s", {"q", answer, {"t", "u"}, {"k"}});
  const auto log = *ws.read(".velmar/sessions/s.md");
  EXPECT_THAT(log.size(), AllOf(Gt(18'000), Le(20'000)));
  EXPECT_THAT(log, AllOf(StartsWith("\n[user] q\n"), EndsWith("a [tools: t, u] [memory: k]\n")));
}

TEST(SessionLog, IsNotWrittenThroughALinkToAFolderOfTheWorkspace) {
  TempWorkspace ws;
  ws.write("contracts/only.txt", "only copy");
  ws.link(".velmar/sessions", ws.root() / "contracts");
  append_session_log(ws.root(), "only", {"q", "a", {}, {}});
  EXPECT_THAT(base::list_dir(ws.root() / "contracts"),
              Yields(ElementsAre(ws.root() / "contracts/only.txt")));
  EXPECT_EQ(ws.read("contracts/only.txt"), "only copy");
}

TEST(WorkingMemory, IsRecoveredUpToItsBoundWithoutReadingMore) {
  TempWorkspace ws;
  const fs::path folder = ".velmar/tmp/working_memory";
  ws.write(folder / "fits.md", std::string(1998, 'x') + "é");
  ws.write(folder / "cut.md", std::string(1999, 'x') + "é");
  ws.write(folder / "blank.md", " \n\n");
  // As a command can leave it: 64 GiB that take nothing.
  const auto huge = ws.write(folder / "huge.md", "start");
  fs::resize_file(huge, std::uintmax_t{64} << 30);

  const auto pieces = recover_working_memory(ws.root()).value_or("");
  EXPECT_THAT(pieces, HasSubstr("[fits]\n" + std::string(1998, 'x') + "é"));
  EXPECT_THAT(pieces, HasSubstr("[cut]\n" + std::string(1999, 'x') + "...[truncated]"));
  EXPECT_THAT(pieces, HasSubstr("[huge]\nstart" + std::string(1995, '\0') + "...[truncated]"));
  EXPECT_THAT(pieces, Not(HasSubstr("[blank]")));
}

TEST(SessionRecaps, RotationRemovesRecapsAndNothingElse) {
  const std::string before = "### 2020-01-01 10:00 -- mine\n## Session Log\nintro\n";
  const std::string own = "## Contacts\n### Anna\nphone\n";
  const auto recap = [](int day) {
    return fmt::format("### 2025-01-0{} 10:00 -- h\nResult: a\n### part\n\n", day);
  };
  const auto memory = before + recap(1) + recap(2) + own + recap(3);
  EXPECT_EQ(rotate_session_recaps(memory, 3), memory);
  EXPECT_EQ(rotate_session_recaps(memory, 1), before + own + recap(3));
}

TEST(WorkspaceContext, KeepsDirectivesLongestAndSurvivesBadLines) {
  TempWorkspace ws;
  const std::string older(1200, 'a');
  const std::string newer(1300, 'b');
  for (const auto& line : {std::string("[directive] one\r\ntwo"), older, older, newer,
                           std::string("[directive] one\r\ntwo"), std::string(2500, 'c')}) {
    append_workspace_context(ws.root(), line);
  }
  EXPECT_EQ(ws.read(CONTEXT), "[directive] one  two\n" + newer);

  ws.write(CONTEXT, "Caf\xE9");
  append_workspace_context(ws.root(), "line");
  EXPECT_EQ(ws.read(CONTEXT), "Caf\xE9");
}

TEST(WorkspaceContext, ALargeFileIsLeftAsItIsAndQuickly) {
  TempWorkspace ws;
  // Each line an empty one that a note would push out.
  const std::string huge(16 << 20, '\n');
  ws.write(CONTEXT, huge);
  EXPECT_EQ(in_small_child([&] {
              append_workspace_context(ws.root(), "[error] x");
              return ws.read(CONTEXT) == huge ? "left" : "changed";
            }),
            "left");

  const std::string within(WORKSPACE_CONTEXT_READ_BYTES, '\n');
  ws.write(CONTEXT, within);
  append_workspace_context(ws.root(), "[error] x");
  EXPECT_EQ(ws.read(CONTEXT), std::string(2490, '\n') + "[error] x");
}

}  // namespace
}  // namespace velmar_desktop::agent::runner
