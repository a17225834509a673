/*
 * Checks how a SessionManager keeps a conversation, shrinks its older part and drops it, and how a
 * TurnSummary is decoded and printed. The shrinking cases go through one helper, which builds a
 * session of three messages, runs both passes over it and hands back what is left of the call's
 * input and result. A result is tied to its call by the id, since its limit depends on the tool
 * that gave it. The decoding tests feed JSON as an object or as a list in field order, and compare
 * the error or the printed line.
 */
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
  // The second round must change nothing. A result cut from 401 bytes, for example, still has to
  // say 401 afterwards, not the length of the shortened text.
  for (int i = 0; i < 2; ++i) {
    // Only "recent" counts as recent here, so the call and its result are both old enough to
    // shrink.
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
  // show_file keeps 400 bytes whole. In the second case é fills bytes 200 and 201, so the cut at
  // 200 moves back to 199 instead of splitting it, and 199 + 2 + 200 gives the 401 reported. The
  // last two are marked however short they are; as their shortened text still begins with "Error:"
  // or "<html>", the second round has to recognise its own marker.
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
  // The JSON around "e" takes 8 characters, so for shell 492 make 500 and stay, while 493 make 501
  // and go; calc turns at 2000 in the same way. For memory, 996 and the 14 of the marker make
  // 1010, over its 1000, so a marker at the end does not keep a long text from being cut. A "code"
  // that is a number cannot be saved as a script, so just the language and a note remain.
  const std::tuple<const char*, Json, Json> cases[] = {
      {"memory",
       {{"content", x(1000)}, {"more", x(2000)}},
       {{"content", x(1000)}, {"more", x(2000)}}},
      {"spawn_subagent", {{"task", x(499) + "é"}}, {{"task", x(499) + "...[truncated]"}}},
      {"memory", {{"content", x(1001)}}, {{"content", x(500) + "...[truncated]"}}},
      {"memory",
       {{"content", x(996) + "...[truncated]"}},
       {{"content", x(500) + "...[truncated]"}}},
      {"spawn_subagent",
       {{"task", x(500)}, {"more", x(2000)}},
       {{"task", x(500)}, {"more", x(2000)}}},
      {"shell", {{"e", x(492)}}, {{"e", x(492)}}},
      {"shell", {{"e", x(493)}}, {{"note", "[command executed, 501 chars]"}}},
      {"doc_create",
       {{"output_path", 7}, {"e", x(600)}},
       {{"output_path", 7}, {"note", "Content omitted from history."}}},
      {"sheet_create", {{"e", x(600)}}, {{"note", "Content omitted from history."}}},
      {"python_exec",
       {{"code", 5}, {"language", "r"}, {"e", x(600)}},
       {{"language", "r"}, {"note", "[script executed, 632 chars]"}}},
      {"calc", {{"e", x(1992)}}, {{"e", x(1992)}}},
      {"calc", {{"e", x(1993)}}, {{"note", "[tool input compacted, 2001 chars]"}}}};
  for (const auto& [tool, input, expected] : cases)
    EXPECT_EQ(shrunk(tool, input, "", ws).first, expected) << tool;

  for (const auto size : {600, 700}) {
    EXPECT_THAT(base::string_or(shrunk("python_exec", {{"code", x(size)}}, "", ws).first, "note"),
                testing::StartsWith("[script saved to /"));
  }
  // Two scripts went through two rounds each and left two files, so the second round saves nothing
  // more, and the case above with a number for its code saved nothing either.
  EXPECT_EQ(base::list_dir(workspace::scripts_dir(ws.root()))->size(), 2);
}

TEST(Shrink, LeavesTheRecentMessagesAlone) {
  const TempWorkspace ws;
  const auto use = [](const char* tool) {
    return assistant_message(Blocks{
        Json{{"type", "tool_use"}, {"id", "1"}, {"name", tool}, {"input", {{"e", x(3000)}}}}});
  };
  const auto result = user_message(Blocks{tool_result_block("1", x(401), false)});
  SessionManager store;
  // The call has 3008 characters of input, over the limit for calc, so only its place among the
  // last two messages keeps it whole.
  store.set_messages("s", {use("calc"), result});
  store.compact_old_tool_inputs("s", 2, ws.root());
  store.truncate_old_tool_results("s", 2);
  EXPECT_THAT(*store.get("s"), testing::ElementsAre(use("calc"), result));

  // A result whose call is among the recent messages has the ordinary limit, whatever its tool.
  store.set_messages("s", {result, use("show_file"), user_message("recent")});
  // The result is old now and, at 401 bytes, one over what show_file may keep, but its call is not
  // among the old messages.
  store.truncate_old_tool_results("s", 2);
  store.compact_old_tool_inputs("s", 2, ws.root());
  EXPECT_THAT(*store.get("s"),
              testing::ElementsAre(result, use("show_file"), user_message("recent")));
}

TEST(Session, ReplacesTheTextOfTheLastAnswerOnly) {
  SessionManager store;
  const Json thinking = {{"type", "thinking"}};
  const Json tool_use = {{"type", "tool_use"}, {"id", "1"}};
  store.add_assistant_message("s", {thinking, text_block("a"), tool_use, text_block("b")});
  // The new text goes to the front in place of both old text blocks; the other blocks keep their
  // order.
  store.replace_last_assistant_text("s", "c");
  store.add_user_message("s", "");
  // The last message is now the user's, so this must neither change it nor reach back to the
  // answer before it.
  store.replace_last_assistant_text("s", "d");
  EXPECT_THAT(*store.get("s"),
              testing::ElementsAre(assistant_message(Blocks{text_block("c"), thinking, tool_use}),
                                   user_message("")));
  EXPECT_EQ(base::dump(store.get("s")->back()), R"({"content":"","role":"user"})");
}

TEST(TurnSummary, NeedsEveryKeyAndPrintsOneLine) {
  const auto summary =
      base::decode_text<TurnSummary>(R"([1,"sum","done",["a","b"],{"z":1,"n":"v"},[],"tax"])");
  EXPECT_EQ(summary->to_compact_string(), R"(tax: sum (done) Files: a, b [n="v", z=1])");
  EXPECT_THAT(
      base::decode_text<TurnSummary>(R"({"turn_id":1,"task":"","status":"","output_files":[]})"),
      FailsWith("missing field `key_data`"));

  const auto with = [](std::string_view turn_id, std::string_view key_data) {
    return fmt::format(R"({{"turn_id":{},"task":"t","status":"s","output_files":[],)"
                       R"("key_data":{},"tools_used":[],"topic":"p"}})",
                       turn_id, key_data);
  };
  // turn_id is a whole number from 0 to 4294967295: the largest passes further down, and one more
  // is refused here.
  for (const auto* bad : {"-1", "4294967296", "1.5", "\"1\""}) {
    EXPECT_FALSE(base::decode_text<TurnSummary>(with(bad, "null"))) << bad;
  }
  // The repeated key is reported although other fields are missing as well.
  EXPECT_THAT(base::decode_text<TurnSummary>(R"({"turn_id":1,"turn_id":2})"),
              FailsWith("duplicate field `turn_id`"));
  EXPECT_THAT(base::decode_text<TurnSummary>(
                  R"({"turn_id":1,"task":"t","status":"s","output_files":[],"key_data":null,)"
                  R"("tools_used":[]})"),
              FailsWith("missing field `topic`"));
  // Six values where seven are needed: the topic at the end is absent.
  EXPECT_FALSE(base::decode_text<TurnSummary>(R"([1,"t","s",[],null,[]])"));
  // Only an object with entries adds the square brackets to the line.
  for (const auto& [key_data, line] : {std::pair{"null", "p: t (s)"},
                                       {"{}", "p: t (s)"},
                                       {"[1]", "p: t (s)"},
                                       {R"({"k":"v"})", R"(p: t (s) [k="v"])"}}) {
    const auto summary = base::decode_text<TurnSummary>(with("4294967295", key_data));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->to_compact_string(), line);
  }
}

TEST(Session, KnowsNothingOfASessionItNeverSaw) {
  SessionManager store;
  store.clear_messages("new");
  store.remove("new");
  EXPECT_EQ(store.get("new"), nullptr);
  EXPECT_THAT(store.get_turn_summaries("new"), testing::IsEmpty());
  // Replacing a text must not bring the session into being, which the null below proves.
  store.replace_last_assistant_text("new", "x");
  EXPECT_EQ(store.get("new"), nullptr);

  store.add_turn_summary("s", {.turn_id = 1});
  store.add_user_message("s", "hi");
  // Clearing takes the turn summaries along with the messages, and get then gives null, not an
  // empty list.
  store.clear_messages("s");
  EXPECT_EQ(store.get("s"), nullptr);
  EXPECT_THAT(store.get_turn_summaries("s"), testing::IsEmpty());
}

}  // namespace
}  // namespace velmar_desktop::agent::session
