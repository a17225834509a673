#include "base/hash.h"
#include "chat.h"
#include "platform/locations.h"
#include "runner/context/attachments.h"
#include "runner/context/facts.h"
#include "runner/context/message_list.h"
#include "runner/context/modes.h"
#include "support/processes.h"
#include "workspace/paths.h"

namespace velmar_desktop::agent::runner {
namespace {

using namespace support;
using namespace testing;

struct Compaction : DrivenChat {
  std::string text_of(std::size_t message, std::optional<std::size_t> call = std::nullopt) {
    return base::string_or(messages(call)[message]["content"][0], "text");
  }
};

Messages list(std::string_view text) {
  return json(text).get<Messages>();
}

void add_exchange(Messages& messages, const char* tool, const std::string& path) {
  const auto id = std::to_string(messages.size());
  const Json call = {{"type", "tool_use"}, {"id", id}, {"name", tool}, {"input", {{"path", path}}}};
  messages.push_back(assistant_message(Json::array({call})));
  messages.push_back(user_message(Json::array({tool_result_block(id, "ok", false)})));
}

TEST_F(Compaction, ALongHistoryIsSummarisedAtTheStart) {
  model.always("/api/compact-context", {{"summary", "S"}});
  model.reply({.repeat = true, .text = "Hi."});
  auto shorter = history(19);
  shorter["sessionId"] = "s2";
  chat("Go", shorter);
  EXPECT_THAT(model.requests("/api/compact-context"), IsEmpty());

  chat("Go", history(20));
  EXPECT_THAT(model.requests("/api/compact-context").at(0).json()["messages"], SizeIs(13));
  EXPECT_THAT(messages(), SizeIs(9));
  EXPECT_EQ(text_of(0), "<conversation_summary>\nS\n</conversation_summary>");
}

TEST_F(Compaction, ALargeContextIsPrecompactedForOneRequestOnly) {
  model.on("/api/compact-context", Reply::json({{"summary", "S"}, {"credits", 3}}));
  model.reply({.tools = {calc(1)}});
  model.reply({.text = "7"});
  ASSERT_EQ(chat("Go", history(6, 30'000)), "done");
  EXPECT_THAT(text_of(0, 0), StartsWith("<conversation_summary>\nS"));
  EXPECT_THAT(messages(0), SizeIs(3));
  EXPECT_THAT(messages(1), SizeIs(9));
  EXPECT_EQ(traced("agent_done").at(0)["total_credits_deducted"], 3);
}

TEST_F(Compaction, AHugeCallIsFollowedByACheckpointEvenWithoutASummary) {
  model.reply({.tools = {calc(1)}, .input_tokens = 180'000});
  model.reply({.tools = {{"nope"}}, .input_tokens = 180'001});
  model.reply({.repeat = true, .text = "7"});
  ASSERT_EQ(chat("Never guess"), "done");
  EXPECT_THAT(messages(1), SizeIs(3));
  EXPECT_THAT(messages(2), SizeIs(1));
  EXPECT_THAT(text_of(0),
              AllOf(StartsWith("<semantic_checkpoint>"), HasSubstr("[Summary failed: "),
                    HasSubstr("(MUST follow):\n- Never guess\n"), HasSubstr("- nope failed: ")));
  EXPECT_THAT(*ws.read(".velmar/tmp/checkpoint_3.md"), StartsWith("# Checkpoint at turn 3"));
}

TEST_F(Compaction, TheMiddleOfALongRunIsSummarisedOnceAndKeepsItsDocumentExchanges) {
  model.always("/api/summarize", {{"summary", "S"}});
  for (int i = 0; i < 22; ++i) {
    const auto call = i == 3 ? ToolCall{"xlsx_analyze", {{"path", "x"}}, "kept"}
                             : ToolCall{"list_available_connectors", {{"path", std::to_string(i)}}};
    model.reply({.thinking = "Hm.", .text = "On it.", .tools = {call}});
  }
  model.reply({.text = "Done."});
  ASSERT_EQ(chat("Go"), "done");

  EXPECT_THAT(model.requests("/api/summarize"), SizeIs(1));
  auto sent = messages();
  EXPECT_THAT(sent, SizeIs(35));
  EXPECT_THAT(base::string_or(sent[2]["content"][1], "text"),
              AllOf(StartsWith("<conversation_summary>\nSummary of 10 earlier messages:\n\nS\n"),
                    EndsWith("Original task: Go\n</preserved_context>")));
  EXPECT_EQ(sent[4]["content"][0]["tool_use_id"], "kept");
  EXPECT_EQ(sent[31]["content"][0]["type"], "thinking");
  EXPECT_EQ(sent[29]["content"][0]["type"], "text");
}

TEST_F(Compaction, AFewVeryLargeMessagesAreCompactedToo) {
  model.reply({.text = "Hi."});
  ASSERT_EQ(chat("Go", history(10, 40'000)), "done");
  EXPECT_THAT(text_of(2), HasSubstr("[3 messages omitted]"));
  EXPECT_THAT(messages(), SizeIs(9));
}

TEST(MessageList, IsRepairedForTheBackend) {
  const auto repaired = sanitize_messages_for_api(list(R"([
      {"role": "user", "content": "a"}, {"role": "user", "content": "b"},
      {"role": "assistant", "content": [{"type": "tool_use", "id": "1"}]},
      {"role": "assistant", "content": "c"},
      {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "1"}]}])"));
  EXPECT_EQ(repaired, list(R"([
      {"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]},
      {"role": "assistant", "content": [{"type": "text", "text": "[previous response truncated]"}]},
      {"role": "assistant", "content": "c"}])"));
}

TEST(MessageList, ThreeCallsOnOnePathLeaveTheLast) {
  Messages messages;
  for (const auto* path : {"a", "a", "b", "b", "b", "b"}) add_exchange(messages, "file_read", path);
  EXPECT_THAT(deduplicate_tail(messages),
              ElementsAre(_, _, _, messages[3],
                          user_message("[3 previous identical file_read calls omitted]"),
                          messages[10], messages[11]));
}

TEST(MessageList, RedirectLinksAreReplaced) {
  EXPECT_EQ(strip_vertex_redirect_urls(
                "(https://search.velmar.invalid/grounding-api-redirect/a=b) https://b.example/c"),
            "([source]) https://b.example/c");
}

TEST(Attachments, AreReadOnlyAsFarAsTheMessageUsesThem) {
  const TempWorkspace ws;
  const auto attached = [&](const char* name, const char* type, std::string_view bytes,
                            off_t size = 0) {
    const auto path = ws.write(fmt::format(".velmar_attachments/a_{}", name), bytes);
    // As a command can leave it in the workspace: a size that takes nothing on the disk.
    if (size > 0) {
      EXPECT_EQ(::truncate(path.c_str(), size), 0);
    }
    return commands::FileAttachment{"a", name, type, 0, path.string()};
  };
  constexpr off_t HUGE = off_t{64} << 30;
  const std::vector<commands::FileAttachment> files = {
      attached("fits.txt", "text/plain", std::string(99'998, 'x') + "é"),
      attached("cut.md", "text/markdown", std::string(99'999, 'x') + "é"),
      attached("huge.csv", "text/csv", "a,b\n", HUGE),
      attached("small.png", "image/png", "png"),
      attached("huge.png", "image/png", "png", HUGE),
      attached("huge.pdf", "application/pdf", "%PDF", HUGE),
  };

  const auto blocks = in_small_child(
      [&] { return base::dump(Json(build_user_content_blocks("look", files, ws.root()))); });
  ASSERT_THAT(blocks, StartsWith("[")) << blocks.substr(0, 200);
  const auto list = json(blocks);
  ASSERT_EQ(list.size(), 8U);
  EXPECT_EQ(list[1]["text"], "--- Content of fits.txt ---\n" + std::string(99'998, 'x') + "é");
  EXPECT_EQ(list[2]["text"], "--- Content of cut.md ---\n" + std::string(99'999, 'x') +
                                 "...\n[truncated, 100001 bytes total]");
  EXPECT_EQ(list[3]["text"], "--- Content of huge.csv ---\na,b\n" + std::string(100'000 - 4, '\0') +
                                 "...\n[truncated, 68719476736 bytes total]");
  EXPECT_EQ(list[4]["source"]["data"], "cG5n");
  EXPECT_EQ(list[5]["text"], "[Failed to read image huge.png: larger than the 50 MB limit]");
  EXPECT_EQ(list[6]["text"], "[Failed to read PDF huge.pdf: larger than the 50 MB limit]");
}

TEST(Attachments, AreReadFromTheWorkspaceThroughNoLink) {
  const TempWorkspace ws;
  constexpr std::string_view SECRET = "-----BEGIN PRIVATE KEY-----";
  const auto secret = ws.write(ws.outside() / "id_rsa", SECRET);
  ws.write(ws.outside() / "a_folder.txt", SECRET);
  // What a command can leave in the workspace in place of the copies.
  ws.link(".velmar_attachments/a_key.txt", secret);
  ws.link(".velmar_attachments/a_key.png", secret);
  ws.link(".velmar_attachments/a_inside.txt", ws.write("notes.txt", "inside"));
  ws.link("moved", ws.outside());
  // The window names the copy by the workspace as the user chose it, here through a link.
  ws.write(".velmar_attachments/a_ok.txt", "ok");
  fs::create_directory_symlink(ws.root(), ws.outside() / "door");
  const auto attached = [](const char* name, const char* type, const fs::path& path) {
    return commands::FileAttachment{"a", name, type, 0, path.string()};
  };
  const auto copies = ws.root() / ".velmar_attachments";
  const std::vector<commands::FileAttachment> files = {
      attached("key.txt", "text/plain", copies / "a_key.txt"),
      attached("key.png", "image/png", copies / "a_key.png"),
      attached("inside.txt", "text/plain", copies / "a_inside.txt"),
      attached("outside.txt", "text/plain", secret),
      attached("climbs.txt", "text/plain", copies / "../../ws-side/id_rsa"),
      attached("folder.txt", "text/plain", ws.root() / "moved/a_folder.txt"),
      attached("ok.txt", "text/plain", ws.outside() / "door/.velmar_attachments/a_ok.txt"),
  };

  const auto blocks = base::dump(Json(build_user_content_blocks("look", files, ws.root())));
  EXPECT_THAT(blocks, Not(HasSubstr(SECRET)));
  EXPECT_THAT(blocks, Not(HasSubstr(base::base64_encode(SECRET))));
  const auto list = json(blocks);
  ASSERT_EQ(list.size(), 9U);
  const auto loop = base::os_error(ELOOP);
  EXPECT_EQ(list[1]["text"], "[Failed to read key.txt: " + loop + "]");
  EXPECT_EQ(list[2]["text"], "[Failed to read image key.png: " + loop + "]");
  EXPECT_EQ(list[3]["text"], "[Failed to read inside.txt: " + loop + "]");
  const auto outside = fmt::format(": {}]", tools::OUTSIDE_WORKSPACE);
  EXPECT_EQ(list[4]["text"], "[Failed to read outside.txt" + outside);
  EXPECT_EQ(list[5]["text"], "[Failed to read climbs.txt" + outside);
  EXPECT_EQ(list[6]["text"], "[Failed to read folder.txt: " + loop + "]");
  EXPECT_EQ(list[7]["text"], "--- Content of ok.txt ---\nok");
}

TEST(Attachments, AreNotReadFromVelmarsOwnFolders) {
  // With the home folder as the workspace, the session's secrets lie inside it.
  const auto home = base::home_dir().value();
  const auto token = platform::private_dirs().front() / "attached-token";
  ASSERT_TRUE(base::is_within(token, home));
  fs::create_directories(token.parent_path());
  ASSERT_TRUE(base::write_file_atomic(token, "secret"));
  const commands::FileAttachment file{"a", "token.txt", "text/plain", 0, token.string()};

  const auto blocks = build_user_content_blocks("", {&file, 1}, home);
  base::remove_file(token);
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(blocks[1]["text"],
            fmt::format("[Failed to read token.txt: {}]", tools::OUTSIDE_WORKSPACE));
}

TEST(ContextModes, AreReadLeniently) {
  const std::pair<const char*, const char*> cases[] = {
      {" summaries_only\n", "SummariesOnly"},        {"Summaries_only", "Full"},
      {"selective:[+2, 5]", "Selective([2, 5])"},    {"selective2,5", "Selective([2, 5])"},
      {"selective:3,-1,abc,4", "Selective([3, 4])"}, {"selective:4294967296", "Full"}};
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_context_mode(text).describe(), mode);
}

TEST(ContextModes, SelectedTurnsAreSentWholeWithTheirToolCalls) {
  Messages messages = {user_message("q1"), assistant_message("a1"), user_message("q2")};
  add_exchange(messages, "calc", "");
  messages.push_back(user_message("q3"));
  const session::TurnSummary summaries[] = {{.turn_id = 1, .task = "one"}, {.turn_id = 2}};

  EXPECT_THAT(assemble_context(parse_context_mode("selective:2,9"), messages, summaries),
              ElementsAre(user_message(
                              "<conversation_history>\n[Turn 1] : one ()\n</conversation_history>"),
                          _, messages[2], messages[3], messages[4], messages[5]));
  EXPECT_THAT(assemble_context(parse_context_mode("selective:3"), messages, summaries), SizeIs(3));
  EXPECT_EQ(assemble_context(parse_context_mode("selective:1,2"), messages, summaries), messages);
}

TEST(Facts, ReachTheRouterAndTheWorkspaceContext) {
  TempWorkspace ws;
  Messages messages;
  add_exchange(messages, "file_read", "a/x.md");
  add_exchange(messages, "calc", "b/x.md");
  messages.push_back(user_message(Json::array({tool_result_block("1", "two\nlines", true)})));

  EXPECT_EQ(build_router_context(messages), json(R"({"has_loaded_content": true,
      "last_assistant_text": null, "tool_names_used": ["calc", "file_read"]})"));
  extract_facts_for_memory(messages, ws.root());
  EXPECT_THAT(*ws.read(".velmar/workspace_context.md"),
              MatchesRegex("\\[error\\] .* two lines\n\\[compaction\\] .* Files worked on: x.md"));
  EXPECT_EQ(detect_language("你好 мир"), "Russian");
  EXPECT_EQ(extract_user_directive("Nevertheless, stop"), std::nullopt);
}

}  // namespace
}  // namespace velmar_desktop::agent::runner
