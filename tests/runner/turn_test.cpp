#include "chat.h"
#include "runner/memory_files.h"
#include "support/log_capture.h"

namespace {

using namespace support;
using namespace testing;

constexpr const char* CONNECTOR = "/api/connectors/execute";

struct Turn : DrivenChat {};
struct LocalTurn : LocalChat {};

TEST_F(Turn, APlainAnswerIsRoutedStreamedAndRemembered) {
  model.always("/api/connectors/connections", json(R"({"connections": [
      {"toolkit": "slack"}, {"toolkit": "gmail"}, {"toolkit": "slack"}, {"toolkit": 3}]})"));
  model.always("/api/route", {{"model", "heavy"}});
  model.reply({.repeat = true, .text = "Hello there."});

  send("Hi", history(2));
  const auto done = ending();
  const auto call = model.requests().at(0);
  EXPECT_EQ(done["assistant_message_id"], call.headers.at("x-assistant-message-id"));
  EXPECT_EQ(streamed_text(), "Hello there.");
  EXPECT_EQ(call.headers.at("x-tier"), "heavy");
  EXPECT_EQ(call.headers.at("authorization"), "Bearer token");
  EXPECT_THAT(base::string_or(call.json(), "system_static"), StartsWith("You are Velmar"));
  EXPECT_THAT(base::string_or(call.json(), "system_dynamic"), HasSubstr("gmail, slack"));
  EXPECT_FALSE(call.json().contains("tool_names"));
  EXPECT_THAT(messages(), SizeIs(3));
  EXPECT_EQ(ws.read(".velmar/sessions/s1.md"), "\n[user] Hi\n[agent] Hello there.\n");

  EXPECT_EQ(chat("Again", history(2)), "done");
  EXPECT_THAT(messages(), SizeIs(5));
  EXPECT_THAT(model.requests("/api/connectors/connections"), SizeIs(1));
  EXPECT_EQ(model.requests("/api/route").at(1).json()["router_context"]["previous_tier"], "heavy");
}

TEST_F(Turn, TheRulesNameEveryToolThatTheModelIsOffered) {
  model.reply({.text = "Hi."});
  EXPECT_EQ(chat("Hi"), "done");
  const auto call = model.requests().at(0).json();
  auto rules = base::string_or(call, "system_static");
  rules = rules.substr(rules.find("You have direct access to: "));
  rules = rules.substr(0, rules.find('.'));
  std::vector<std::string> offered;
  for (const auto& tool : call["tools"]) offered.push_back(base::string_or(tool, "name"));
  for (const auto& name : offered) EXPECT_THAT(rules, HasSubstr(name));
  EXPECT_THAT(offered, SizeIs(4));
}

TEST_F(Turn, WithoutRoutingTheFirstCallClassifiesAndLightIsRaisedToMedium) {
  model.reply({.tools = {calc(1)}, .headers = {{"x-resolved-tier", "light"}}});
  model.reply({.text = "7"});
  ASSERT_EQ(chat("Hi"), "done");

  const auto calls = model.requests();
  EXPECT_FALSE(calls[0].headers.contains("x-tier"));
  EXPECT_THAT(calls[0].json()["tool_names"], Contains("calc"));
  EXPECT_EQ(calls[0].json()["thinking"]["budget_tokens"], 8192);
  EXPECT_EQ(calls[1].headers.at("x-tier"), "medium");
  EXPECT_EQ(calls[1].headers.at("x-prev-assistant-message-id"),
            calls[0].headers.at("x-assistant-message-id"));
  EXPECT_FALSE(calls[1].json().contains("tool_names"));
  EXPECT_EQ(calls[1].json()["thinking"]["budget_tokens"], 2048);
}

TEST_F(LocalTurn, ServicesAreKeptFiveMinutesEvenAfterAFailedFetchAndAnEmptyTierIsNotKept) {
  using namespace std::chrono_literals;
  model.on("/api/connectors/connections", {.status = 500, .body = ""});
  model.always("/api/route", {{"model", ""}});
  model.reply({.repeat = true, .text = "Hi."});
  const auto fetches = [&] { return model.requests("/api/connectors/connections").size(); };

  ASSERT_EQ(chat("Go"), "done");
  core.clock.advance(299s);
  ASSERT_EQ(chat("Go"), "done");
  EXPECT_EQ(fetches(), 1);
  core.clock.advance(1s);
  ASSERT_EQ(chat("Go"), "done");
  EXPECT_EQ(fetches(), 2);

  // No tier was routed, so each first call asks the backend to classify, and none is remembered.
  for (const auto& route : model.requests("/api/route")) {
    EXPECT_FALSE(route.json().contains("router_context"));
  }
  EXPECT_FALSE(model.requests().at(0).headers.contains("x-tier"));
  EXPECT_THAT(model.requests().at(0).json()["tool_names"], Contains("memory"));
  EXPECT_FALSE(core.state->lock()->previous_tiers.contains("c1"));
}

TEST_F(LocalTurn, FailedEditsAndWritesRaiseALightTierAndTheModelGetsShortResults) {
  LogCapture log;
  model.always("/api/route", {{"model", "light"}});
  const auto failing_edit = [](int i) {
    return ToolCall{"doc_edit", {{"path", fmt::format("missing{}.docx", i)}}};
  };
  model.reply({.tools = {failing_edit(1), failing_edit(2), failing_edit(3)}});
  model.reply({.text = "Could not."});
  ASSERT_EQ(chat("Edit"), "done");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("after 2 consecutive edit failures")).Times(1));
  EXPECT_THAT(traced("tier_auto_escalate"), IsEmpty());

  const ToolCall write{"file_write", {{"path", "a.md"}, {"content", "same"}}};
  model.reply({.tools = {write, write, {"render_html", {{"html", "<p>hi</p>"}, {"title", "T"}}}}});
  model.reply({.text = "Done."});
  ASSERT_EQ(chat("Write"), "done");
  const auto escalations = traced("tier_auto_escalate");
  ASSERT_THAT(escalations, SizeIs(1));
  EXPECT_EQ(escalations[0]["trigger_tool"], "file_write");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("File hash unchanged after write: ")).Times(1));
  EXPECT_EQ(messages().at(6)["content"][2]["content"],
            R"({"note":"Rendered successfully (9 bytes). Visible to user inline.",)"
            R"("status":"html_rendered","title":"T"})");
  EXPECT_THAT(told("tool_result", "output").back(), HasSubstr("<p>hi</p>"));
}

TEST_F(Turn, EveryKindOfCallIsAnsweredInOrder) {
  model.always("/api/route", json(R"({"connector_tool_names": ["MAIL_LIST", "MAIL_SEND"]})"));
  model.on(CONNECTOR, {.body = std::string(4001, 'x')});
  model.on(CONNECTOR, {.body = ""});
  model.reply({.tools = {calc(6),
                         {"MAIL_LIST"},
                         {"MAIL_SEND", {{"file", "a.md"}}},
                         {"MAIL_FLY"},
                         {"list_available_connectors"},
                         {"teleport"}}});
  model.reply({.text = "Done."});
  ASSERT_EQ(chat("Go", {{"projectId", "p1"}}), "done");

  EXPECT_THAT(
      told("tool_result", "output"),
      ElementsAre(HasSubstr("42"), SizeIs(4001), HasSubstr("no data for path 'a.md'"),
                  "Tool MAIL_FLY not found. Available mail tools: MAIL_LIST, MAIL_SEND",
                  HasSubstr("No services connected"),
                  "Unknown tool: teleport. Available connector tools: MAIL_LIST, MAIL_SEND"));
  EXPECT_THAT(base::string_or(messages()[2]["content"][1], "content"),
              EndsWith("x...\n[truncated: 4001 chars total, showing first 4000]"));
  EXPECT_EQ(model.requests(CONNECTOR)[0].json(),
            json(R"({"action": "MAIL_LIST", "params": {}, "project_id": "p1"})"));
  EXPECT_EQ(model.requests()[1].json()["thinking"]["budget_tokens"], 8192);
  EXPECT_THAT(*ws.read(".velmar/workspace_context.md"), HasSubstr("] teleport: Unknown tool"));
  EXPECT_THAT(traced("tool_result"), SizeIs(6));
  EXPECT_EQ(traced("agent_done").at(0)["total_tool_calls"], 6);
}

TEST_F(Turn, SmallResultsLowerAHeavyTierForOneTurn) {
  model.always("/api/route", json(R"({"model": "heavy", "connector_tool_names": ["BIG"]})"));
  model.on(CONNECTOR, {.body = std::string(1000, 'x')});
  model.reply({.tools = {calc(1)}});
  model.reply({.tools = {{"BIG"}}});
  model.reply({.text = "Done."});
  ASSERT_EQ(chat("Go"), "done");

  std::vector<std::string> tiers;
  for (const auto& call : model.requests()) tiers.push_back(call.headers.at("x-tier"));
  EXPECT_THAT(tiers, ElementsAre("heavy", "medium", "heavy"));
}

TEST_F(Turn, TheFifthReadOfAFileIsRefusedUnlessItComesUnderALegacyName) {
  ws.write("a.txt", "one\ntwo\n");
  Reply reads{.text = "Reading."};
  for (int i = 1; i <= 5; ++i)
    reads.tools.push_back({"file_read", {{"path", "a.txt"}, {"limit", i}}});
  reads.tools.push_back({"doc_read", {{"path", "a.txt"}}});
  model.reply(reads);
  model.reply({.text = "Done."});
  ASSERT_EQ(chat("Go"), "done");

  EXPECT_THAT(told("tool_result", "output"),
              ElementsAre(_, _, _, HasSubstr("two"), StartsWith("BLOCKED"), HasSubstr("two")));
  EXPECT_EQ(traced("tool_result").at(4)["is_error"], false);
  EXPECT_EQ(model.requests()[0].json()["tools"][0]["name"], "file_list");
}

TEST_F(Turn, EachSafetyLimitEndsTheRunWithItsText) {
  const auto calls = [](int count, auto make) {
    Reply reply{.text = "On it."};
    for (int i = 0; i < count; ++i) reply.tools.push_back(make(i));
    return std::vector{reply};
  };
  std::vector<Reply> silent;
  for (int i = 0; i < 10; ++i) silent.push_back({.tools = {calc(i)}});
  // The tenth silent turn also trips a hard stop, which must stay the reason.
  auto silent_loop = silent;
  silent_loop.back().tools.assign(4, calc(100));

  const std::pair<std::vector<Reply>, const char*> cases[] = {
      {calls(4, [](int) { return calc(1); }), "safety:loop_detected"},
      {calls(5, [](int i) { return ToolCall{"nope", {{"n", i}}}; }), "safety:per_tool_errors"},
      {calls(8, [](int i) { return ToolCall{fmt::format("t{}", i)}; }), "safety:cross_tool_errors"},
      {calls(201, calc), "Tool call limit exceeded"},
      {{{.text = "x", .input_tokens = 2'000'001}}, "Input token budget exceeded (2000001"},
      {{{.text = "x", .output_tokens = 200'001}}, "Output token budget exceeded"},
      {silent, "Agent stopped: 10 consecutive tool calls"},
      {silent_loop, "safety:loop_detected"},
  };
  for (const auto& [replies, error] : cases) {
    for (const auto& reply : replies) model.reply(reply);
    EXPECT_THAT(chat("Go"), StartsWith(error));
  }
  EXPECT_EQ(told("tool_result", "output").at(3), "Skipped: agent stopped due to error.");
  EXPECT_THAT(base::dump(messages()), HasSubstr("You have completed 5 tool calls without"));
  EXPECT_THAT(traced("safety_warning"), Not(IsEmpty()));
}

TEST_F(LocalTurn, TimeRemindsAndThenStopsARun) {
  using namespace std::chrono_literals;
  base::Duration step;
  std::string_view moment;
  core.app.on_event = [&](const Json& event) {
    if (event["type"] == moment) core.clock.advance(step);
  };
  step = 1805s, moment = "usage";
  model.reply({.tools = {calc(1)}});
  model.reply({.tools = {calc(2)}});
  EXPECT_THAT(chat("Go"), HasSubstr("absolute time limit"));
  EXPECT_THAT(base::dump(messages()), HasSubstr("[System: Agent has been running for 30 minutes"));

  step = 601s;
  model.reply({.stop_reason = "max_tokens", .output_tokens = 0});
  EXPECT_EQ(chat("Go"), "Agent idle timeout -- no tool calls or responses for 10 minutes.");
}

TEST_F(LocalTurn, AnInterjectionJoinsTheNextRequest) {
  core.app.on_event = [&](const Json& event) {
    if (event["type"] == "tool_result") interject("In euros").value();
  };
  model.reply({.tools = {calc(1)}});
  model.reply({.text = "7 euros"});
  ASSERT_EQ(chat("Go"), "done");
  EXPECT_EQ(messages()[2]["content"][1]["text"],
            "<user_interjection>\nIn euros\n</user_interjection>");
  EXPECT_THAT(told("interjection_received", "message_id"), ElementsAre("u2"));
  EXPECT_THAT(interject("Late"), FailsWith("No active agent for this session"));
}

TEST_F(Turn, ADirectiveBindsLaterSessionsAndIsListedOnce) {
  model.reply({.repeat = true, .text = "Fine."});
  const auto directives = [&] {
    const auto prompt = base::string_or(model.requests().back().json(), "system_dynamic");
    return prompt.substr(prompt.find("unacceptable:\n") + 14);
  };
  chat("Never use\ntables");
  chat("Thanks");
  EXPECT_EQ(directives(), "- Never use\ntables\n</user_directives>\n");
  chat("Hello", {{"sessionId", "s2"}});
  EXPECT_EQ(directives(), "- Never use tables\n</user_directives>\n");
}

TEST_F(Turn, DirectivesComeFromTheStartOfALargeContextFileInWholeLines) {
  model.reply({.text = "Fine."});
  // Far larger than Velmar keeps the file, as a command could leave it.
  std::string context;
  for (int i = 0; context.size() < (64 << 10); ++i)
    context += fmt::format("[directive] [2025-01-01] rule {}\n", i);
  ws.write(".velmar/workspace_context.md", context);
  chat("Go");

  const auto prompt = base::string_or(model.requests().back().json(), "system_dynamic");
  const auto last = [&](std::string_view text) {
    const auto line = text.substr(text.rfind("\n- rule ") + 3);
    return std::string(line.substr(0, line.find('\n')));
  };
  EXPECT_THAT(prompt, HasSubstr("\n- rule 0\n"));
  // The last whole line within the part that is read, and none after it.
  const auto read = context.substr(0, velmar_desktop::agent::runner::WORKSPACE_CONTEXT_READ_BYTES);
  EXPECT_EQ(last(prompt), last(base::replace_all(read.substr(0, read.rfind('\n') + 1),
                                                 "[directive] [2025-01-01] ", "- ")));
}

TEST_F(Turn, ARunLeavesAnAuditRecordThatTheWindowReadsBack) {
  core.command("set_audit_config", {{"enabled", true}, {"geminiSummary", true}}).value();
  ws.write("a.md", "old");
  model.always("/api/audit-summarize", {{"summary", "Rewrote it."}});
  model.reply(
      {.tools = {calc(6), {"file_write", {{"path", "a.md"}, {"content", "new"}}}}, .credits = 1.5});
  model.reply({.text = "Done."});
  ASSERT_EQ(chat("Go"), "done");

  const Json args = {{"conversationId", "c1"}, {"workspace", ws.root().string()}};
  Json record;
  ASSERT_TRUE(eventually([&] {
    record = core.command("read_audit_trail", args).value()[0];
    return record["summary"] == "Rewrote it.";
  }));
  EXPECT_EQ(record["turn"], 2);
  EXPECT_EQ(record["credits"], 1.5);
  EXPECT_EQ(record["calculations"][0]["expression"], "6*7");
  EXPECT_EQ(ws.read(base::string_or(record["files_modified"][0], "backup_path")), "old");
}

TEST_F(LocalTurn, ARunLeavesItsSummaryAndRecap) {
  ws.write(".velmar/memory.md", "Likes tea.\n");
  model.always("/api/session-recap", {{"recap", "Did sums\nwell"}});
  model.always("/api/turn-summary", json(R"({"summary": {"turn_id": 1, "task": "sum", "topic": "t",
      "status": "done", "output_files": [], "key_data": {}, "tools_used": ["MAIL_SEND"]}})"));
  model.reply({.tools = {calc(6), {"nope", {{"path", "docs/a.docx"}}}}});
  model.reply({.repeat = true, .text = "42"});
  ASSERT_EQ(chat("Sum"), "done");
  core.app.tasks().join();

  EXPECT_THAT(*ws.read(".velmar/memory.md"),
              AllOf(StartsWith("Likes tea.\n\n## Session Log\n\n### 2"),
                    EndsWith(" -- Did sums\nFiles: a.docx\nResult: Did sums\nwell\n")));
  EXPECT_EQ(model.requests("/api/turn-summary")[0].json()["turn_context"],
            "User: Sum\nAssistant: 42\nTools: calc, nope");

  model.always("/api/route", {{"context_mode", "summaries_only"}});
  ASSERT_EQ(chat("Next"), "done");
  EXPECT_EQ(model.requests("/api/route")[1].json()["recently_used_services"], json(R"(["mail"])"));
  EXPECT_THAT(messages(), SizeIs(3));
  EXPECT_THAT(base::string_or(messages()[0], "content"), HasSubstr("[Turn 1] t: sum (done)"));
}

TEST_F(LocalTurn, AnUnreadableMemoryIsNotOverwrittenByTheRecap) {
  ws.write(".velmar/memory.md", "Caf\xE9");
  model.always("/api/session-recap", {{"recap", "r"}});
  model.reply({.tools = {calc(1)}});
  model.reply({.text = "7"});
  ASSERT_EQ(chat("Go"), "done");
  core.app.tasks().join();
  EXPECT_THAT(model.requests("/api/session-recap"), SizeIs(1));
  EXPECT_EQ(ws.read(".velmar/memory.md"), "Caf\xE9");
}

TEST_F(Turn, AWorkspaceInTheHomeFolderIsCreated) {
  model.reply({.text = "Seen."});
  ASSERT_EQ(chat("Hi", {{"workspace", "~/new/place"}}), "done");
  EXPECT_TRUE(base::is_file(*base::home_dir() / "new/place/.velmar/sessions/s1.md"));
}

TEST_F(Turn, AttachmentsAreSentFromTheWorkspaceOnly) {
  model.reply({.text = "Seen."});
  const auto file = [&](const char* name, const char* type, const fs::path& path) {
    return Json{{"id", "1"},
                {"filename", name},
                {"mime_type", type},
                {"size_bytes", 2},
                {"local_path", path.string()}};
  };
  const auto a = ws.write(".velmar_attachments/1_a.png", "hi");
  const auto b = ws.write(".velmar_attachments/1_b.txt", "\xFF");
  const auto d = ws.write(ws.outside() / "d.txt", "secret");
  const auto files = Json::array({file("a.png", "image/png", a), file("b.txt", "text/plain", b),
                                  file("c.zip", "application/zip", ws.root() / "c.zip"),
                                  file("d.txt", "text/plain", d)});
  ASSERT_EQ(chat("", {{"workspace", ws.root().string()}, {"attachments", files}}), "done");

  std::vector<std::string> blocks;
  const auto sent = messages();
  for (const auto& block : sent[0]["content"]) blocks.push_back(base::dump(block));
  EXPECT_THAT(blocks,
              ElementsAre(HasSubstr("Please process"), HasSubstr(R"("data":"aGk=")"),
                          HasSubstr("[Failed to read b.txt"), HasSubstr("[Attached file: c.zip"),
                          HasSubstr("[Failed to read d.txt: Path traversal denied"),
                          HasSubstr("vision content")));
}

}  // namespace
