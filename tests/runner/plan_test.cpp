/*
 * Plays whole chats against a scripted model and checks how a plan is carried out: which steps run
 * together, what is retried, how the user can change it and what the closing answer holds. Replies
 * are queued first, the chat is started, and then the recorded requests, told events, traces and
 * workspace files are compared. Most replies carry a `when` text, so steps that run at the same
 * time get their own reply whichever asks first. Tests that act in the middle of a run use send,
 * wait for a sign of progress, act, and then take the last event from ending.
 */
#include "agent/llm.h"
#include "planning.h"
#include "runner/plan/document_step.h"

namespace {

using namespace support;
using namespace testing;

struct Plan : Planning<Driver> {};
// The tests that hook into core.app or move core.clock are built on this one; those of Plan touch
// neither.
struct LocalPlan : Planning<LocalCore> {};

// The ids may name a step that stands later in the plan, or none at all; both cases are used
// below.
Json after(const std::vector<std::string>& ids) {
  return {{"dependsOn", ids}};
}

TEST_F(Plan, ResearchAndReasoningStepsEndInOneAnswer) {
  // sum is listed between the two research steps it depends on, so running the plan in list order
  // would start it too soon. The calc call beside the plan is not run: its output is the skip
  // message expected below.
  model.reply(
      {.tools = {todo({step("research_1", {{"category", "research"}, {"queries", {"a", "b"}}}),
                       step("sum", after({"research_1", "research_2"})),
                       step("research_2", {{"category", "research"}, {"queries", {"c"}}})}),
                 calc(1)}});
  // One answer serves all three queries, so only the summaries tell the two research steps apart.
  model.always(SEARCH,
               json(R"({"text": "found", "sources": [{"title": "T", "url": "http://t"}]})"));
  // The key of a research step is "research_" followed by its id, so the id research_1 gives
  // research_research_1.
  model.on("/api/research-summarize",
           {.when = "research_research_1", .body = R"({"summary": "First"})"});
  model.on("/api/research-summarize",
           {.when = "research_research_2", .body = R"({"summary": "Second"})"});
  model.reply({.when = in_step("sum"),
               .tools = {calc(6), {"file_write", {{"path", "out.txt"}, {"content", "42"}}}},
               .credits = 1});
  model.reply({.when = in_step("sum"), .text = "It is 42."});
  model.always(PLAN_RESPONSE, {{"text", "All done."}, {"credits", 2}});

  EXPECT_EQ(chat("Find out"), "done");
  EXPECT_EQ(ws.read("out.txt"), "42");
  // The window sees the steps in plan order, although sum ran last.
  EXPECT_THAT(shown_plan(),
              ElementsAre("research_1 completed", "sum completed", "research_2 completed"));
  // The two research steps form one batch, which is announced by its first step alone. An empty
  // current_step is told before, between and after the batches.
  EXPECT_THAT(told("todo_progress", "current_step"),
              ElementsAre("", "Do research_1", "", "Do sum", ""));
  EXPECT_THAT(told("tool_result", "output"), Contains("Skipped: the plan runner took over."));
  EXPECT_THAT(core.agent_events("subagent_done"), SizeIs(2));
  // The text of steps is told under a session id of its own, so the chat's s1 gets exactly one
  // delta, the closing answer.
  EXPECT_THAT(told("text_delta", "session_id"),
              AllOf(Contains("__step__s1"), Contains("s1").Times(1)));
  EXPECT_EQ(told("text_delta", "text").back(), "All done.");

  // Both summaries are already in the first call for sum, which proves that it waited for both
  // steps.
  const auto call = calls_with(in_step("sum")).at(0);
  EXPECT_THAT(call.body, AllOf(HasSubstr("First"), HasSubstr("Second")));
  EXPECT_THAT(offered(call), ElementsAre("file_read", "file_write", "file_list", "calc",
                                         "show_file", "render_html"));
  auto asked = model.requests(PLAN_RESPONSE).at(0).json();
  EXPECT_EQ(asked["language_hint"], "English");
  // calc(6) gives 42, and the summary keeps such tool results beside the text of the steps.
  EXPECT_THAT(base::string_or(asked, "todo_summary"),
              AllOf(StartsWith("## Do research_1\n\nFirst"), HasSubstr("[Tool calc]: 42")));
  // The closing text must be stored under the message id that the first model call was sent with,
  // or it would land on another message.
  EXPECT_THAT(model.requests("/api/update-message-content").at(0).body,
              HasSubstr(model.requests().at(0).headers.at("x-assistant-message-id")));
  EXPECT_THAT(model.requests(PUSH), SizeIs(1));
  EXPECT_EQ(json(*ws.read(".velmar/audit/plans.jsonl"))["completed_steps"], 3);
  EXPECT_THAT(*ws.read(".velmar/sessions/s1.md"), HasSubstr("todo_plan"));
  // One credit from the sum reply and two from the plan response make three.
  EXPECT_EQ(traced("agent_done").at(0)["total_credits_deducted"], 3);
}

// a, b, c and f fill the four places. When f finishes, d takes its place, and e gets no turn
// before the stop.
TEST_F(Plan, FourStepsRunAtOnceAndStopEndsThemAllButKeepsWhatFinished) {
  const auto research = [](const char* query) {
    return Json{{"category", "research"}, {"queries", {query}}};
  };
  model.reply({.tools = {todo({step("a"), step("b"), step("c"), step("f", research("quick")),
                               step("d", research("slow")), step("e")})}});
  // The body halts after its first byte, so each reasoning call stays open and keeps its place
  // until the stop.
  model.reply({.repeat = true, .text = "never", .stall_after = 1});
  model.on(SEARCH, {.when = "quick", .body = R"({"text": "found"})"});
  // Catches the search that does not say "quick", which is the one of d, and leaves it hanging.
  model.on(SEARCH, {.body = "{}", .stall_after = 1});
  model.on("/api/research-summarize", Reply::json({{"summary", result_of("f")}}));
  send("Go");
  // The call that returned the plan and one each for a, b and c make four. The second search is
  // the one of d, which needs the place that f gives up.
  await_requests(4);
  await_requests(2, SEARCH);
  // Stopping before the end of f has been told could cancel f as well, and then no result would be
  // left to keep.
  ASSERT_TRUE(eventually([&] { return !core.agent_events("subagent_done").empty(); }));
  stop();

  EXPECT_EQ(ending()["type"], "done");
  EXPECT_THAT(calls_with(in_step("e")), IsEmpty());
  // d is the only sub-agent still at work: f is done, and a, b and c are reasoning steps, which
  // report no sub-agent error.
  EXPECT_THAT(told("subagent_error", "error"), ElementsAre("cancelled"));
  // in_progress is shown for e too, although it never called the model.
  EXPECT_THAT(shown_plan(), ElementsAre("a in_progress", "b in_progress", "c in_progress",
                                        "f completed", "d in_progress", "e in_progress"));
  // The saved session, unlike the window, marks the steps that did not finish as skipped.
  EXPECT_THAT(
      *ws.read(".velmar/sessions/s1.md"),
      AllOf(HasSubstr("[skipped] Do a"), HasSubstr("[done] Do f"), HasSubstr("[skipped] Do e")));
  // After a stop the answer is built from the finished results. Only f has one, so it is both the
  // start and the end of the text.
  EXPECT_THAT(streamed_text(), AllOf(StartsWith("-- Do f: Research complete for 'research_f'"),
                                     EndsWith(result_of("f"))));
  EXPECT_THAT(model.requests("/api/update-message-content"), SizeIs(1));
  EXPECT_THAT(model.requests(PUSH), IsEmpty());
  EXPECT_THAT(traced("reasoning_step_start"), SizeIs(3));
  // The steps run side by side but share one trace file.
  EXPECT_THAT(base::list_dir(velmar_desktop::logging::traces_dir()), Yields(SizeIs(1)));
}

// A step gets two attempts. A dependency counts as settled when its step failed or was skipped, so
// last still runs, while orphan waits for an id that no step has and stays pending.
TEST_F(LocalPlan, AStepIsRetriedWithTheReasonAndHoldsNobodyUp) {
  model.reply(
      {.tools = {
           todo({step("flaky"), step("terse"), step("broken"), step("off", {{"status", "skipped"}}),
                 step("last", after({"broken", "off"})), step("orphan", after({"nobody"}))})}});
  // Used up by the first attempt, so the second one gets the answer queued below.
  model.reply({.when = in_step("flaky"), .status = 400, .body = "bad luck"});
  // Two characters are too short for a result, and the repeat gives the second attempt the same
  // text, which is then accepted.
  model.reply({.when = in_step("terse"), .repeat = true, .text = "ok"});
  model.reply({.when = in_step("broken"), .repeat = true, .status = 400, .body = "no"});
  answer_step("flaky");
  answer_step("last");

  EXPECT_EQ(chat("Go"), "done");
  // A step that the plan itself marks as skipped is shown as pending.
  EXPECT_THAT(shown_plan(), ElementsAre("flaky completed", "terse completed", "broken failed",
                                        "off pending", "last completed", "orphan pending"));
  // at(1) is the second attempt, whose request must carry the reason why the first one failed.
  EXPECT_THAT(calls_with(in_step("flaky")).at(1).body,
              ContainsRegex("Previous attempt failed.*bad luck"));
  EXPECT_THAT(calls_with(in_step("terse")).at(1).body,
              HasSubstr("Error: Reasoning output too short"));
  EXPECT_THAT(calls_with(in_step("broken")), SizeIs(2));
  // With no reply scripted for PLAN_RESPONSE, the answer is the steps' own results joined by blank
  // lines, with failed ones marked.
  EXPECT_THAT(told("text_delta", "text").back(),
              HasSubstr("-- Do terse: ok\n\n-- Do broken [FAILED]: "));
}

TEST_F(LocalPlan, AnInterjectionRevisesThePlanEvenInItsLastBatch) {
  model.reply({.tools = {todo({step("a")})}});
  answer_step("a");
  // The quote and braces inside the string, and its 3004 characters, must leave step b and its
  // dependency readable in the revised plan.
  const Json long_and_odd = {{"activeForm", "\"}} " + std::string(3000, 'x')},
                             {"dependsOn", {"a"}}};
  // The revision is an exchange of its own: its first call returns the new plan and its second a
  // text that ends it. Both requests hold "User said", so the order of these two replies matters.
  model.reply({.when = "User said", .tools = {todo({step("a"), step("b", long_and_odd)})}});
  model.reply({.when = "User said", .text = "Revised {as asked}."});
  answer_step("b");
  // Speaking from inside the event handler hits the moment when a, the plan's only step, is
  // announced, without any timing. The handler has to be set before chat, which returns only when
  // the run is over.
  core.app.on_event = [&](const Json& event) {
    if (base::get_string(event, "current_step") == "Do a") interject("Also do b").value();
  };

  EXPECT_EQ(chat("Go"), "done");
  EXPECT_THAT(told("interjection_received", "message_id"), ElementsAre("u2"));
  EXPECT_THAT(calls_with("User said").at(0).body,
              AllOf(HasSubstr("Also do b"), HasSubstr("- [done] Do a")));
  // The revised plan lists a as pending again, yet it stays completed, and the next check shows
  // that its result still reaches b.
  EXPECT_THAT(shown_plan(), ElementsAre("a completed", "b completed"));
  EXPECT_THAT(calls_with(in_step("b")).at(0).body, HasSubstr(result_of("a")));
}

// Shows both ways out of a short answer: terse does better when asked again, curt does not.
TEST_F(Plan, AnAnswerThatWillNotDoIsAskedForAgainWithTheReason) {
  model.reply(
      {.tools = {todo({step("terse"), step("curt"), step("next", after({"terse", "curt"}))})}});
  model.reply({.when = in_step("terse"), .text = "ok"});
  answer_step("terse");
  model.reply({.when = in_step("curt"), .repeat = true, .text = "no"});
  answer_step("next");
  model.always(PLAN_RESPONSE, {{"text", "All done."}});

  EXPECT_EQ(chat("Go"), "done");
  ASSERT_THAT(calls_with(in_step("terse")), SizeIs(2));
  EXPECT_THAT(calls_with(in_step("terse")).at(1).body,
              HasSubstr("Error: Reasoning output too short"));
  // A second answer that still will not do is taken as it is.
  EXPECT_THAT(calls_with(in_step("curt")), SizeIs(2));
  EXPECT_THAT(shown_plan(), ElementsAre("terse completed", "curt completed", "next completed"));
  // The raw string holds a backslash and an n, because a line break inside the JSON body is
  // escaped. The short "no" is handed on as a normal completed result.
  EXPECT_THAT(calls_with(in_step("next")).at(0).body,
              AllOf(HasSubstr(result_of("terse")), HasSubstr(R"(### Do curt (completed)\nno)")));
  EXPECT_EQ(told("text_delta", "text").back(), "All done.");
}

TEST_F(Plan, AnInterjectionRevisesThePlanAndWhatItSkipsNeverRuns) {
  model.reply({.tools = {todo({step("a"), step("b", after({"a"}))})}});
  // Long enough for the user to speak while it runs.
  model.reply({.when = in_step("a"), .text = result_of("a"), .delay_ms = 1500});
  // c depends on the skipped b, so it can run only if a skipped step counts as settled.
  model.reply({.when = "User said",
               .tools = {todo({step("a"), step("b", {{"status", "skipped"}}),
                               step("c", after({"a", "b"}))})}});
  model.reply({.when = "User said", .text = "Skipped b and added c, as asked."});
  answer_step("c");
  model.always(PLAN_RESPONSE, {{"text", "All done."}});
  send("Go");
  // The interjection must fall while a is running. Its delay of 1500 ms leaves room for that, and
  // b cannot start earlier because it depends on a.
  ASSERT_TRUE(eventually(
      [&] { return std::ranges::count(told("todo_progress", "current_step"), "Do a") > 0; }));
  interject("Skip b and do c instead").value();

  EXPECT_EQ(ending()["type"], "done");
  EXPECT_THAT(told("interjection_received", "message_id"), ElementsAre("u2"));
  EXPECT_THAT(calls_with("User said").at(0).body,
              AllOf(HasSubstr("Skip b and do c instead"), HasSubstr("- [done] Do a")));
  // b was in the first plan, so a single call for it would mean that the old plan was still being
  // followed.
  EXPECT_THAT(calls_with(in_step("b")), IsEmpty());
  EXPECT_THAT(calls_with(in_step("c")).at(0).body, HasSubstr(result_of("a")));
  EXPECT_THAT(shown_plan(), ElementsAre("a completed", "b pending", "c completed"));
  EXPECT_EQ(told("text_delta", "text").back(), "All done.");
}

TEST_F(LocalPlan, GuardsEndAStepThatGoesRoundInCircles) {
  // Every n gives another key, so these calls are not duplicates of each other and a different
  // guard has to end the step.
  const auto note = [](int n) {
    return ToolCall{"memory",
                    {{"scope", "session"}, {"action", "read"}, {"key", std::to_string(n)}}};
  };
  model.reply({.tools = {todo({step("same"), step("idle"), step("notes"), step("endless")})}});
  model.reply({.when = in_step("same"), .repeat = true, .tools = {calc(1)}});
  // Six memory calls in one answer trip the memory limit, even though a full result comes with
  // them.
  model.reply({.when = in_step("notes"),
               .text = result_of("notes"),
               .tools = {note(1), note(2), note(3), note(4), note(5), note(6)}});
  // Queues nine replies for each step, more than the four and seven that get used, so a guard ends
  // the steps and not an empty queue. Only the first idle answer has text; the three after it hold
  // nothing but a tool call.
  for (int n = 0; n < 9; ++n) {
    model.reply(
        {.when = in_step("idle"), .text = std::string(n == 0 ? 50 : 0, 'x'), .tools = {note(n)}});
    model.reply({.when = in_step("endless"), .tools = {calc(n)}});
  }

  EXPECT_EQ(chat("Go"), "done");
  std::vector<Json> reasons;
  for (auto record : traced("reasoning_loop_break")) reasons.push_back(record["reason"]);
  // endless leaves no record here, since it is ended by the number of its calls, seven, and not by
  // a loop guard.
  EXPECT_THAT(reasons, ElementsAre("duplicate_tool", "tool_only_guard", "memory_limit"));
  EXPECT_THAT(calls_with(in_step("same")), SizeIs(3));
  EXPECT_THAT(calls_with(in_step("idle")), SizeIs(4));
  ASSERT_THAT(calls_with(in_step("endless")), SizeIs(7));
  // Six rounds of a call and its result would make a dozen messages. Three show that the last
  // request does not carry the full history.
  EXPECT_THAT(calls_with(in_step("endless")).back().json()["messages"], SizeIs(3));
}

TEST_F(LocalPlan, AStepThatNeedsFileToolsReasonsWithThem) {
  // The file names in the step texts must not turn these into document steps: both are answered by
  // plain reasoning calls.
  model.reply({.tools = {todo({step("budget.xlsx", {{"tools_needed", {"file_read", "file_write"}}}),
                               step("search scan.PNG",
                                    {{"tools_needed", {"file_search"}}, {"tier", "light"}})})}});
  answer_step("budget.xlsx");
  answer_step("search scan.PNG");

  EXPECT_EQ(chat("Go", {{"readOnly", true}}), "done");
  // readOnly takes file_write away although the step asks for it, and file_list is offered without
  // being asked for.
  EXPECT_THAT(offered(calls_with(in_step("budget")).at(0)), ElementsAre("file_read", "file_list"));
  // The step asked for the light tier but is sent with medium.
  EXPECT_EQ(calls_with(in_step("search")).at(0).headers.at("x-tier"), "medium");
}

TEST_F(LocalPlan, FailedResearchIsRetriedWithNewQueries) {
  model.reply({.tools = {todo({step("r", {{"category", "research"}, {"queries", {"old"}}})})}});
  // The same endpoint that words closing answers supplies new queries here, as a numbered list.
  model.on(PLAN_RESPONSE, Reply::json({{"text", "1. fresh query"}}));
  // Only the new query has a result scripted, so the first attempt with "old" fails.
  model.on(SEARCH, {.when = "fresh query", .body = base::dump(Json{{"text", result_of("r")}})});

  EXPECT_EQ(chat("Go"), "done");
  EXPECT_THAT(told("subagent_error", "error"), ElementsAre("All search queries failed"));
  EXPECT_THAT(shown_plan(), ElementsAre("r completed"));
}

TEST_F(LocalPlan, CreditsThatRunOutAfterAPlanGiveAPartialAnswer) {
  // The only step arrives completed, so nothing has to run and the next model call is the one that
  // meets the 402.
  model.reply({.tools = {todo({step("a", {{"status", "completed"}})})}});
  model.reply({.status = 402, .body = "{}"});
  model.always(PLAN_RESPONSE, {{"text", "So far."}});

  // The chat still ends with the credit error; the partial answer is streamed in addition to it.
  EXPECT_THAT(chat("Go"), HasSubstr("insufficient_credits"));
  EXPECT_EQ(model.requests(PLAN_RESPONSE).at(0).json()["todo_summary"],
            "All 1 steps completed. Credits exhausted.");
  EXPECT_EQ(streamed_text(), "So far.");
  EXPECT_THAT(core.agent_events("credits_exhausted"), SizeIs(1));
}

// The note about the cut stands at the end of the result, just where shortening removes text.
// Three views must keep it: the shown plan, the prompt of the next step and the summary for the
// closing answer.
TEST_F(LocalPlan, AStepThatItsTimeCutSaysSoInEveryShortenedViewOfItsResult) {
  const std::string line =
      "[This answer was cut off: one call of the model may take at most 10 minutes.]";
  model.reply({.tools = {todo({step("long"), step("next", after({"long"}))})}});
  const std::string begun(4000, 'x');
  Reply cut{.when = in_step("long"), .text = begun};
  // Halts the stream right before the text block is closed, so all 4000 characters arrive but the
  // answer never ends.
  cut.stall_after = body_of(cut).find("event: content_block_stop");
  model.reply(cut);
  answer_step("next");
  model.always(PLAN_RESPONSE, {{"text", "All done."}});
  send("Go");
  // The clock may move only after the whole text has arrived, or the cut would fall at an unknown
  // place.
  ASSERT_TRUE(eventually([&] { return streamed_text().size() >= begun.size(); }));
  core.clock.advance(velmar_desktop::agent::llm::REQUEST_LIMIT);
  EXPECT_EQ(ending()["type"], "done");

  EXPECT_THAT(shown_plan(), ElementsAre("long completed", "next completed"));
  const auto shown = json(told("tool_result", "output").back())["todos"][0];
  EXPECT_THAT(base::string_or(shown, "result"), AllOf(StartsWith("xxx"), EndsWith("x\n\n" + line)));
  // The marker for the shortened text comes first and the note follows it, so the reader learns of
  // both.
  EXPECT_THAT(calls_with(in_step("next")).at(0).body, HasSubstr(R"(x...[truncated]\n\n)" + line));
  EXPECT_THAT(base::string_or(model.requests(PLAN_RESPONSE).at(0).json(), "todo_summary"),
              HasSubstr("x\n\n" + line + "\n\n## Do next"));
}

TEST_F(Plan, ADocumentStepMakesAFreshFileFromFocusedData) {
  // The name is already taken by a file that the step did not make, so the new one becomes
  // report-2.docx and the old content stays.
  ws.write("report.docx", "the user's own");
  // Arrives completed with its result in the plan, so doc is the only step left to run.
  const Json data = {{"status", "completed"}, {"result", std::string(4000, 'd')}};
  const Json document = {{"content", "Write the report document"},
                         {"category", "create"},
                         {"file_path", "report.docx"},
                         {"dependsOn", {"data"}}};
  model.reply({.tools = {todo({step("data", data), step("doc", document)})}});
  model.on("/api/task-focus", Reply::json({{"text", "Focused figures"}}));
  // Matching on the focused text proves that it reached the call that writes the document code.
  model.reply({.when = "Focused figures", .repeat = true, .text = "doc.add_paragraph('One two')"});
  model.always(PLAN_RESPONSE, {{"text", "Written."}});

  EXPECT_EQ(chat("Report on it"), "done");
  EXPECT_EQ(ws.read("report.docx"), "the user's own");
  EXPECT_TRUE(base::is_file(ws.root() / "report-2.docx"));
  const auto focus = model.requests("/api/task-focus").at(0).json();
  EXPECT_EQ(focus["task"], "Write the report document");
  EXPECT_THAT(base::string_or(focus, "context"), StartsWith("## Previous step results"));

  const auto shown = core.agent_events("tool_use_start");
  // The projection takes each event by value because operator[] on a const Json needs the key to
  // exist; on a copy an absent key just gives null.
  const auto card = std::ranges::find(shown, Json("show_file"), [](Json e) { return e["name"]; });
  ASSERT_NE(card, shown.end());
  EXPECT_THAT(base::string_or(card->at("input"), "path"), EndsWith("report-2.docx"));
  const auto results = core.agent_events("tool_result");
  // Other tools report results too, so the one of the card is found by the id it shares with its
  // start event.
  const auto output = std::ranges::find(results, card->at("id"), [](Json e) { return e["id"]; });
  ASSERT_NE(output, results.end());
  const auto shown_card = json(base::string_or(*output, "output"));
  EXPECT_EQ(shown_card["filename"], "report-2.docx");
  EXPECT_GT(shown_card["sizeBytes"], 0);
  EXPECT_THAT(shown_plan(), ElementsAre("data completed", "doc completed"));
}

TEST(DocumentStep, FindsTheFileThatItsTextNames) {
  // A quoted name is found with either kind of quote. A quoted name with a space, or a bare one in
  // capitals, gives none.
  const std::pair<const char*, const char*> cases[] = {
      {"Write 'a.docx', then b.pdf", "a.docx"},
      {R"(Write "notes.md" now)", "notes.md"},
      {R"(Write "my notes.md" or A.DOCX)", "none"}};
  for (const auto& [text, path] : cases) {
    EXPECT_EQ(velmar_desktop::agent::runner::extract_file_path_from_content(text).value_or("none"),
              path);
  }
}

}  // namespace
