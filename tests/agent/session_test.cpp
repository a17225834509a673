#include "agent/session.h"

#include "base/record.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::session {
namespace {

using namespace support;

/// The input and the result of one old call, after they were shrunk twice.
std::pair<Json, std::string> shrunk(const std::string& tool, const Json& input,
                                    const std::string& result, const TempWorkspace& ws) {
  SessionManager store;
  store.add_assistant_message(
      "s", {Json{{"type", "tool_use"}, {"id", "1"}, {"name", tool}, {"input", input}}});
  store.add_tool_results("s", {tool_result_block("1", result, false)});
  store.add_user_message("s", "recent");
  for (int i = 0; i < 2; ++i) {
    store.truncate_old_tool_results("s", 1);
    store.compact_old_tool_inputs("s", 1, ws.root());
  }
  const auto& messages = *store.get("s");
  return {blocks_of(messages[0])[0]["input"],
          base::string_or(blocks_of(messages[1])[0], "content")};
}

std::string x(std::size_t count) {
  return std::string(count, 'x');
}

TEST(Shrink, CutsOldResultsOnceByTheRuleOfTheirTool) {
  const TempWorkspace ws;
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"show_file", x(400), x(400)},
      {"show_file", x(199) + "é" + x(200), x(199) + "...\n[truncated, 401 bytes total]"},
      {"python_exec", x(2001), x(500) + "...\n[truncated, 2001 bytes total]\n..." + x(500)},
      {"file_read", "Error: none", "Error: none"},
      {"mail_send", "Error: none", "Error: none ...\n[connector error truncated, 11 bytes total]"},
      {"file_read", "<html>", "<html>...\n[HTML content truncated, 6 bytes total]"}};
  for (const auto& [tool, result, expected] : cases)
    EXPECT_EQ(shrunk(tool, {}, result, ws).second, expected);
}

TEST(Shrink, CompactsOldInputsAndKeepsEveryScript) {
  const TempWorkspace ws;
  const std::tuple<const char*, Json, Json> cases[] = {
      {"memory",
       {{"content", x(1000)}, {"more", x(2000)}},
       {{"content", x(1000)}, {"more", x(2000)}}},
      {"spawn_subagent", {{"task", x(499) + "é"}}, {{"task", x(499) + "...[truncated]"}}},
      {"calc", {{"e", x(1993)}}, {{"note", "[tool input compacted, 2001 chars]"}}}};
  for (const auto& [tool, input, expected] : cases)
    EXPECT_EQ(shrunk(tool, input, "", ws).first, expected);

  for (const auto size : {600, 700}) {
    EXPECT_THAT(base::string_or(shrunk("python_exec", {{"code", x(size)}}, "", ws).first, "note"),
                testing::StartsWith("[script saved to /"));
  }
  EXPECT_EQ(base::list_dir(workspace::scripts_dir(ws.root()))->size(), 2);
}

TEST(Session, ReplacesTheTextOfTheLastAnswerOnly) {
  SessionManager store;
  const Json thinking = {{"type", "thinking"}};
  store.add_assistant_message("s", {thinking, text_block("a"), text_block("b")});
  store.replace_last_assistant_text("s", "c");
  store.add_user_message("s", "");
  store.replace_last_assistant_text("s", "d");
  EXPECT_THAT(
      *store.get("s"),
      testing::ElementsAre(assistant_message(Blocks{text_block("c"), thinking}), user_message("")));
}

TEST(TurnSummary, NeedsEveryKeyAndPrintsOneLine) {
  const auto summary =
      base::decode_text<TurnSummary>(R"([1,"sum","done",["a","b"],{"z":1,"n":"v"},[],"tax"])");
  EXPECT_EQ(summary->to_compact_string(), R"(tax: sum (done) Files: a, b [n="v", z=1])");
  EXPECT_THAT(
      base::decode_text<TurnSummary>(R"({"turn_id":1,"task":"","status":"","output_files":[]})"),
      FailsWith("missing field `key_data`"));
}

}  // namespace
}  // namespace velmar_desktop::agent::session
