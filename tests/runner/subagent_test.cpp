/*
 * Checks sub-agents from the spawning call to the result that comes back. The Subagents tests run
 * them inside a chat or a plan, where the model's replies start them and later requests show what
 * they returned. The LoneSubagent tests call the tools directly, wait for the background tasks and
 * then ask for the outcome by run id. Both kinds share the session memory "log", which sub-agents,
 * steps and tests write to.
 */
#include "planning.h"
#include "runner/tool_list.h"

namespace {

using namespace support;
using namespace testing;
using namespace std::chrono_literals;

// Stands in the requests of sub-agents, so it picks out their calls and replies.
constexpr const char* WORKER = "focused worker agent";

struct Subagents : Planning<Driver> {};

/// Sub-agents without a chat around them.
struct LoneSubagent : Planning<LocalCore> {
  // Runs the tool straight from the registry with a full context, as the main agent would, and
  // returns the text whether or not it is an error.
  std::string call(const ToolCall& tool) {
    return velmar_desktop::agent::runner::tool_registry()
        .execute(tool.name, tool.input,
                 {.app_handle = &core.app,
                  .workspace = ws.root(),
                  .session_id = "s1",
                  .conversation_id = "c1",
                  .app_state = core.state})
        ->content;
  }
  /// The result or the error of a whole run.
  std::string outcome(const ToolCall& spawn) {
    // The spawn returns its run id at once while the run goes on in the background. join must come
    // before the status is asked, or neither a result nor an error might be there yet.
    const auto id = json(call(spawn))["run_id"];
    core.app.tasks().join();
    const auto status = json(call({"check_subagent", {{"run_id", id}}}));
    return std::string(*base::first_string(status, {"result_text", "error"}));
  }
};

// Fields in `more` are added to the input and replace those of the same name.
ToolCall spawn(const std::string& task, const Json& more = Json::object()) {
  ToolCall call{"spawn_subagent", {{"task", task}}};
  call.input.update(more);
  return call;
}

ToolCall append(const std::string& line) {
  return {"memory",
          {{"scope", "session"}, {"action", "append"}, {"key", "log"}, {"content", line}}};
}

TEST_F(Subagents, ThreeRunAFourthIsRefusedAndTheyOutliveStop) {
  model.reply({.tools = {spawn("a"), spawn("b"), spawn("c"), spawn("d")}});
  // The hanging replies keep the three places taken, so the fourth spawn cannot slip in after an
  // early finish.
  model.reply({.repeat = true, .text = "never", .stall_after = 1});
  send("Go");
  await_requests(4);
  // The refusal must have been told before the stop, since it is checked as the last tool result.
  ASSERT_TRUE(eventually([&] { return core.agent_events("tool_result").size() == 4; }));
  stop();

  EXPECT_EQ(ending()["type"], "done");
  EXPECT_THAT(told("subagent_started", "task"), ElementsAre("a", "b", "c"));
  EXPECT_EQ(told("tool_result", "output").back(),
            "Maximum 3 concurrent subagents reached. Wait for one to finish.");
  // The stop ends the chat but not the runs: no sub-agent reports an error.
  EXPECT_THAT(core.agent_events("subagent_error"), IsEmpty());
  EXPECT_EQ(core.finish(), 0);
}

TEST_F(Subagents, TheModelGetsTheOutcomeAndTheNotes) {
  model.reply({.tools = {spawn("Count")}});
  // The first answer of the sub-agent tries to spawn, names an unknown tool and writes a note.
  // Both refusals go back to it as results and do not end the run.
  model.reply(
      {.when = WORKER, .text = "A", .tools = {spawn("More"), {"nothing"}, append("seven")}});
  model.reply({.when = WORKER, .text = std::string(5000, 'B')});
  model.reply({.text = "Done."});

  EXPECT_EQ(chat("Go"), "done");
  const auto second = calls_with(WORKER).at(1);
  EXPECT_EQ(second.headers.at("x-purpose"), "subagent");
  EXPECT_THAT(second.body,
              AllOf(HasSubstr("Subagents cannot spawn"), HasSubstr("Unknown tool: nothing"),
                    HasSubstr("End your turn now.]")));
  // The texts of all turns are joined and cut at 3000 characters, which are the one A and 2999 of
  // the 5000 B. The session notes follow the result.
  EXPECT_THAT(base::dump(messages()),
              AllOf(HasSubstr("A" + std::string(2999, 'B') + "...[truncated]"),
                    HasSubstr(R"(session memory):\n[log]\nseven)")));
}

TEST_F(Subagents, StepsAwaitTheirSubagentsAndAllShareOneNote) {
  model.reply({.tools = {todo({step("a"), step("b"), step("c"), step("d"),
                               step("read", {{"dependsOn", {"a", "b", "c", "d"}}})})}});
  for (const std::string id : {"a", "b", "c", "d"}) {
    std::vector calls = {append(id + "1"), append(id + "2"), append(id + "3")};
    // A message of the sub-agent serializes as its task followed by the role key. The request of
    // the step also holds the task, but inside a tool call, so the longer text keeps their replies
    // apart.
    model.reply({.when = "Help " + id + R"(","role")", .tools = calls});
    model.reply({.when = "Help " + id + R"(","role")", .text = "Helped " + id});
    // d starts no sub-agent, because only three may run at once and a fourth would be refused.
    if (id != "d") calls.insert(calls.begin(), spawn("Help " + id));
    model.reply({.when = in_step(id), .tools = calls});
    answer_step(id);
  }
  model.reply({.when = in_step("read"), .tools = {{"working_memory", {{"action", "list"}}}}});
  answer_step("read");

  EXPECT_EQ(chat("Go"), "done");
  EXPECT_THAT(calls_with(in_step("a")).at(1).body, HasSubstr("Helped a"));
  // The outcome of a sub-agent is handed on with the result of its step, so steps that depend on
  // it see it too.
  EXPECT_THAT(calls_with(in_step("read")).at(0).body, HasSubstr("Helped c"));
  // 21 lines of two bytes.
  EXPECT_THAT(calls_with(in_step("read")).at(1).body, HasSubstr(R"(size_bytes\":62})"));
}

TEST_F(LoneSubagent, NamesTheFirstPieceOfItsContextThatIsMissing) {
  using velmar_desktop::tools::ToolContext;
  const ToolContext full{.app_handle = &core.app,
                         .workspace = ws.root(),
                         .session_id = "s1",
                         .conversation_id = "c1",
                         .app_state = core.state};
  const Json agent = {{"task", "t"}};
  const Json research = {{"task", "t"}, {"mode", "research"}};
  // Each change leaves a different piece as the first one to be found absent, which pins the order
  // of the checks. The sub-agent flag is tested even before the login, and research asks for the
  // login where an agent asks for a conversation.
  const std::tuple<std::function<void(ToolContext&)>, Json, const char*> cases[] = {
      {[](auto& c) { c = {.is_subagent = true}; }, research,
       "Subagents cannot spawn other subagents. Only the main agent may use spawn_subagent."},
      {[](auto& c) { c = {}; }, research, "Not authenticated"},
      {[](auto& c) { c = {}; }, agent, "No conversation context for subagent"},
      {[](auto& c) { c.session_id.reset(); }, agent, "No session context for subagent"},
      {[](auto& c) { c.app_state = nullptr; }, agent, "No state context for subagent"},
      {[](auto& c) { c.app_handle = nullptr; }, agent, "No app handle for subagent"},
  };
  for (const auto& [change, input, expected] : cases) {
    // Each case starts from a fresh copy, so one change does not leak into the next.
    auto context = full;
    change(context);
    const auto result =
        velmar_desktop::agent::runner::tool_registry().execute("spawn_subagent", input, context);
    EXPECT_TRUE(result->is_error);
    EXPECT_EQ(result->content, expected);
  }
  EXPECT_THAT(core.agent_events("subagent_started"), IsEmpty());
}

TEST_F(LoneSubagent, AFailedAttemptStartsAfreshOnce) {
  // This turn succeeds and the next request fails, which ends the first attempt with some history
  // behind it.
  model.reply({.text = "Lost", .tools = {calc(1)}});
  model.reply({.status = 400, .body = "first"});
  model.reply({.text = "Costly", .input_tokens = 2'000'001});
  EXPECT_EQ(outcome(spawn("Task")), "Input token budget exceeded (2000001 tokens). Stopping.");
  // The second attempt sends only the task, so neither "Lost" nor the calc result is carried over.
  EXPECT_THAT(messages(), SizeIs(1));
  // Going over the token budget fails the second attempt as well, and there is no third.
  EXPECT_THAT(traced("subagent_error"), SizeIs(2));
  EXPECT_THAT(traced("subagent_end"), SizeIs(2));
}

TEST_F(LoneSubagent, TheOutputModeShapesTheResult) {
  // No summary is scripted yet, so the summary mode falls back to the first 2000 characters and
  // names the full length.
  model.reply({.repeat = true, .text = std::string(2500, 'x')});
  EXPECT_EQ(outcome(spawn("T", {{"output_mode", "summary"}})),
            std::string(2000, 'x') + "...\n[truncated from 2500 chars]");
  model.always("/api/summarize", {{"summary", "Short"}});
  EXPECT_EQ(outcome(spawn("T", {{"output_mode", "summary"}})), "Short");
  // With no notes in the memory, the result gives the first 500 characters as a brief. Once "abc"
  // is appended, it lists the note with its three bytes.
  EXPECT_THAT(outcome(spawn("T", {{"output_mode", "working_memory"}})),
              EndsWith("Brief: " + std::string(500, 'x')));
  call(append("abc"));
  EXPECT_EQ(outcome(spawn("T", {{"output_mode", "working_memory"}, {"model", "heavy"}})),
            "Subagent completed. Working memory notes: log (3 bytes)");
  EXPECT_THAT(offered(model.requests().back()),
              AllOf(Contains("shell_exec"), Not(Contains("spawn_subagent"))));
}

TEST_F(LoneSubagent, SearchesOfOneAnswerRunTogetherAndItsTextIsToldAtOnce) {
  model.reply(
      {.text = "A",
       .tools = {{"web_search", {{"query", "one"}}}, calc(6), {"web_search", {{"query", "two"}}}}});
  model.reply({.text = "B"});
  // Makes the first search finish last, to show that results keep the order of the calls.
  model.on(SEARCH, {.when = "one", .body = R"({"text": "first"})", .delay_ms = 50});
  model.always(SEARCH, {{"text", "second"}});

  EXPECT_EQ(outcome(spawn("Task")), "AB");
  EXPECT_THAT(told("subagent_text_delta", "text"), ElementsAre("A", "B"));
  std::vector<std::string> answered;
  const auto last = messages();
  // at(2) is the message with the tool results, after the task and the answer that made the calls.
  for (const auto& block : last.at(2)["content"])
    answered.push_back(base::string_or(block, "content"));
  EXPECT_THAT(answered, ElementsAre("first", "42", "second"));
  ASSERT_THAT(traced("parallel_web_search"), SizeIs(1));
  // Only the two searches count as parallel, while tool_exec is traced for calc as well.
  EXPECT_EQ(traced("parallel_web_search")[0]["count"], 2);
  EXPECT_THAT(traced("tool_exec"), SizeIs(3));
}

TEST_F(LoneSubagent, AStalledRunIsReportedAsRunningAndThenTimesOut) {
  model.reply({.text = "never", .stall_after = 1});
  const auto id = json(call(spawn("Task")))["run_id"];
  // The run has to be waiting on the model before its status is read and the clock is moved.
  await_requests(1);
  EXPECT_EQ(json(call({"get_subagent_status", {{"run_id", id}}}))["status"], "running");
  // Moves the test clock by the whole limit, so the timeout comes without a real wait; join then
  // lets the run report it.
  core.clock.advance(300s);
  core.app.tasks().join();
  EXPECT_THAT(told("subagent_error", "error"), ElementsAre("Subagent timed out after 300s"));
  // An unknown id gives plain text and not JSON.
  EXPECT_EQ(call({"get_subagent_status", {{"run_id", "x"}}}), "No subagent found with run_id: x");
}

}  // namespace
