#include <random>

#include "agent/llm.h"
#include "chat.h"
#include "runner/turn/model_turn.h"

namespace {

using namespace support;
using namespace testing;

constexpr const char* NOTE = ".velmar/tmp/working_memory/a.md";

struct Failure : LocalChat {};
struct DrivenFailure : DrivenChat {};

TEST_F(Failure, AFailingBackendEndsTheRunOnceAndTheNextMessageWorks) {
  const std::pair<Reply, const char*> cases[] = {
      {{.status = 401, .body = "no"}, "API error (401 Unauthorized): no"},
      {{.status = 402, .body = ""}, "insufficient_credits"},
      {{.status = 429, .body = ""}, "API error (429"},
      {{.status = 503, .body = ""}, "API error (503"},
      {{.body = "\xFF{{ junk\n\ndata: [1,\n\n"}, "done"},
  };
  for (auto [reply, outcome] : cases) {
    reply.repeat = true;
    model.load(R"({"reset": true})").value();
    for (const auto* path : {"/api/chat", "/api/route", "/api/connectors/connections"}) {
      model.on(path, reply);
    }
    EXPECT_THAT(chat("Go"), StartsWith(outcome));

    model.load(R"({"reset": true, "replies": [{"text": "Back."}]})").value();
    EXPECT_EQ(chat("Again"), "done");
  }
  EXPECT_THAT(core.agent_events("credits_exhausted"), IsEmpty());

  core.state->lock()->proxy_url = "http://127.0.0.1:1/api/chat";
  EXPECT_THAT(chat("Go"), StartsWith("HTTP request failed"));
  core.state->lock()->auth_token.reset();
  EXPECT_EQ(chat("Go"), "Not authenticated");
}

TEST_F(Failure, AStreamThatIsCutAnywhereEndsTheRunOnceAndWritesNoHalfFile) {
  ws.write("a.md", "old");
  Reply reply{.repeat = true,
              .thinking = "Hm.",
              .text = R"(<file path="a.md" format="md">the whole new text</file>)"};
  for (std::size_t cut = 0; cut < body_of(reply).size(); cut += 53) {
    reply.cut_after = cut;
    model.load(R"({"reset": true})").value();
    model.reply(reply);
    chat("Go");
    EXPECT_THAT(*ws.read("a.md"), AnyOf("old", "the whole new text")) << cut;
  }
}

TEST_F(Failure, UselessRepliesAreAskedForAgainOnlySoOften) {
  Reply cut{.text = std::string(100, 'x')};
  cut.cut_after = body_of(cut).find("event: content_block_stop");
  for (int i = 0; i < 3; ++i) model.reply(cut);
  EXPECT_EQ(chat("Go"), "done");
  EXPECT_THAT(traced("partial_retry"), SizeIs(2));
  EXPECT_THAT(*ws.read(".velmar/sessions/s1.md"), EndsWith("x [response interrupted]\n"));
  EXPECT_THAT(streamed_text(), EndsWith("x [response interrupted]"));

  model.reply({.repeat = true});
  EXPECT_EQ(chat("Go"), "done");
  EXPECT_THAT(model.requests(), SizeIs(5));
  EXPECT_THAT(base::dump(messages().back()), HasSubstr("Your previous response was empty."));
}

TEST_F(Failure, AnAnswerCutByTheTimeLimitSaysSoInTheWindowAndToTheModel) {
  const std::string text(300, 'x');
  Reply cut{.text = text};
  cut.stall_after = body_of(cut).find("event: content_block_stop");
  model.reply(cut);
  send("Go");
  ASSERT_TRUE(eventually([&] { return streamed_text() == text; }));
  core.clock.advance(velmar_desktop::agent::llm::REQUEST_LIMIT);
  EXPECT_EQ(ending()["type"], "done");

  const auto line =
      "\n\n[This answer was cut off: one call of the model may take at most 10 minutes.]";
  EXPECT_EQ(streamed_text(), text + line);
  model.reply({.text = "Shorter."});
  EXPECT_EQ(chat("Again"), "done");
  EXPECT_THAT(base::dump(messages()), HasSubstr(base::dump(Json(text + line))));
}

TEST_F(Failure, AnAnswerCutByTheTimeLimitIsAskedForAgainWhenItsOwnTextIsTooShort) {
  Reply cut{.text = std::string(150, 'y')};
  cut.stall_after = body_of(cut).find("event: content_block_stop");
  model.reply(cut);
  model.reply({.text = "Whole."});
  send("Go");
  ASSERT_TRUE(eventually([&] { return streamed_text().size() >= 150; }));
  core.clock.advance(velmar_desktop::agent::llm::REQUEST_LIMIT);
  EXPECT_EQ(ending()["type"], "done");
  EXPECT_THAT(traced("partial_retry"), SizeIs(1));
  EXPECT_THAT(streamed_text(), EndsWith("minutes.]Whole."));
}

TEST_F(DrivenFailure, AFailedRunHandsOverItsNotesAndForgetsItsConversation) {
  ws.write(NOTE, "found");
  ws.write(".velmar/tmp/working_memory/b.txt", "other");
  model.reply({.tools = {calc(1)}});
  model.reply({.status = 402, .body = ""});
  EXPECT_EQ(chat("Go"), "insufficient_credits\n\n--- Partial results recovered ---\n[a]\nfound");
  EXPECT_THAT(streamed_text(), HasSubstr("(1 tool results preserved)"));
  EXPECT_EQ(ws.read(NOTE), std::nullopt);

  model.reply({.text = "Hi."});
  EXPECT_EQ(chat("Again"), "done");
  EXPECT_THAT(messages(), SizeIs(1));
}

TEST_F(Failure, AStreamErrorCountsTheToolResultsOfItsOwnRun) {
  const Reply broken{.repeat = true, .status = 503, .body = ""};
  model.reply({.tools = {calc(1), calc(2)}});
  model.reply({.text = "Both."});
  EXPECT_EQ(chat("Go"), "done");

  model.reply(broken);
  EXPECT_THAT(chat("Again"), StartsWith("API error (503"));
  EXPECT_THAT(streamed_text(), Not(HasSubstr("preserved")));

  model.load(R"({"reset": true})").value();
  model.reply({.tools = {calc(3), calc(4)}});
  model.reply(broken);
  EXPECT_THAT(chat("Once more"), StartsWith("API error (503"));
  EXPECT_THAT(streamed_text(), HasSubstr("(2 tool results preserved)"));
}

TEST_F(Failure, CreditsThatRunOutDuringAPlanStillGiveAnAnswer) {
  using namespace velmar_desktop::agent::runner;
  model.reply({.status = 402, .body = ""});
  model.always("/api/plan-response", {{"text", "So far."}});
  const RunRequest request{.session_id = "s1", .message = "Привет"};
  velmar_desktop::state::InterjectionChannel interjections;
  RunLog log("s1", false);
  velmar_desktop::agent::runner::Run run{request, core.app, core.state, {}, interjections, log};
  run.client = {model.url(), "t"};
  run.plan.active = true;
  run.plan.summary = "1/2 done.";

  EXPECT_THAT(call_model(run, {}), FailsWith("insufficient_credits"));
  EXPECT_EQ(model.requests("/api/plan-response").at(0).json(), json(R"({"language_hint": "Russian",
      "todo_summary": "1/2 done. Credits exhausted.", "user_message": "Привет"})"));
  EXPECT_EQ(streamed_text(), "So far.");
  EXPECT_EQ(model.requests("/api/update-message-content").at(0).json()["message_id"],
            model.requests().at(0).headers.at("x-assistant-message-id"));
  EXPECT_THAT(core.agent_events("credits_exhausted"), SizeIs(1));
}

TEST_F(DrivenFailure, StopEndsEveryWaitAsDone) {
  const Reply silence{.body = "{}", .stall_after = 0};
  model.on("/api/connectors/connections", silence);
  send("Go");
  await_requests(1, "/api/connectors/connections");
  stop();
  EXPECT_EQ(ending()["type"], "done");

  model.always("/api/route", json(R"({"connector_tool_names": ["SLOW"]})"));
  model.on("/api/connectors/execute", silence);
  model.reply({.tools = {calc(1), {"SLOW"}, calc(2)}});
  send("Go");
  await_requests(1, "/api/connectors/execute");
  stop();
  EXPECT_EQ(ending()["type"], "done");
  EXPECT_THAT(told("tool_result", "output"),
              ElementsAre(HasSubstr("7"), StartsWith("Skipped"), StartsWith("Skipped")));
  const auto aborts = traced("agent_abort");
  ASSERT_THAT(aborts, SizeIs(1));  // A stop during the set-up is seen before any turn.
  EXPECT_EQ(aborts[0]["error"], "cancelled");
  EXPECT_EQ(aborts[0]["turn"], 1);
  EXPECT_THAT(model.requests("/api/connectors/connections"), SizeIs(2));

  model.reply({.tools = {calc(1)}});
  model.reply(silence);
  send("Go");
  await_requests(3);
  stop();
  EXPECT_EQ(ending()["type"], "done");
  EXPECT_EQ(streamed_text(), "");

  model.reply(silence);
  send("Go");
  await_requests(4);
  EXPECT_EQ(core.finish(), 0);
}

TEST_F(Failure, AnExceptionEndsOnlyItsRun) {
  core.app.on_event = [](const Json& event) {
    if (event["type"] == "tool_result") throw 7;
  };
  model.reply({.tools = {calc(1)}});
  EXPECT_EQ(chat("Go"), "Agent crashed unexpectedly: unknown panic");
  EXPECT_THAT(interject("Hello?"), FailsWith("Agent not running"));
  model.reply({.text = "Hi."});
  EXPECT_EQ(chat("Again"), "done");
}

TEST_F(Failure, AnOlderRunThatEndsTakesNothingFromANewerOne) {
  std::promise<void> newer_is_live;
  core.app.on_event = [future = newer_is_live.get_future().share()](const Json& event) {
    if (event["type"] == "tool_result") future.wait();
  };
  model.reply({.tools = {calc(1)}});
  send("Older");
  await_requests(1);
  ws.write(NOTE, "live");
  ws.write(".velmar/tmp/scripts/a.py", "live");
  model.reply({.stall_after = 0});
  send("Newer");
  await_requests(2);
  newer_is_live.set_value();  // The older run now fails, for want of an answer.

  ASSERT_TRUE(eventually([&] { return !core.agent_events("error").empty(); }));
  EXPECT_THAT(interject("Still there?"), Succeeds());
  EXPECT_NE(core.state->lock()->session_manager.get("s1"), nullptr);
  EXPECT_EQ(ws.read(NOTE), "live");
  EXPECT_EQ(ws.read(".velmar/tmp/scripts/a.py"), "live");
  stop();
  ending();
  EXPECT_EQ(ws.read(NOTE), std::nullopt);
}

TEST_F(Failure, CleaningUpNeverFollowsALinkOutOfTheWorkspace) {
  const auto victim = ws.write(ws.outside() / "tmp/scripts/keep.py", "mine");
  ws.link(".velmar", ws.outside());
  model.reply({.text = "Hi."});
  EXPECT_EQ(chat("Go"), "done");
  EXPECT_EQ(ws.read(victim), "mine");
}

TEST_F(Failure, ChatsInOneWorkspaceCanBeStoppedAtAnyMoment) {
  core.state->lock()->audit_enabled = true;
  model.always("/api/session-recap", {{"recap", "r"}});
  model.reply({.when = "Unknown tool",
               .repeat = true,
               .text = R"(<file path="shared.md" format="md">text</file>)"});
  model.reply({.repeat = true, .text = "On it.", .tools = {calc(1), {"nope"}}});

  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    std::vector<std::jthread> stoppers;
    for (int chat = 0; chat < 3; ++chat) {
      const auto session = fmt::format("r{}c{}", round, chat);
      send("Always go", {{"sessionId", session}, {"debug", true}});
      stoppers.emplace_back([this, session, delay = random() % (8000 * (round + 1))] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        stop(session);
      });
    }
    stoppers.clear();
    ending();
  }
  core.app.tasks().join();
  EXPECT_THAT(core.agent_events("done"), SizeIs(36));
}

}  // namespace
