/*
 * Runs the document creation and edit tools end to end against a scripted model and a temporary
 * workspace. A test queues the model's answers as Python scripts, lets a tool run them, and then
 * checks the returned text, the bytes on disk, the requests the model received, the events and the
 * audit log. The queue is shared by the calls of one test, so the order and number of scripts must
 * follow the order in which the tool asks. An edit makes up to three attempts; a creation asks for
 * a skeleton first and falls back to making the file in one step when that gives none. Later tests
 * turn to stopping, time and size limits, and links.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "base/hash.h"
#include "base/text.h"
#include "base/zip.h"
#include "support/guarded_folders.h"
#include "support/namespaces_used_up.h"
#include "support/processes.h"
#include "support/python.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"
#include "tools/doc_subagent/create/document_create.h"
#include "tools/doc_subagent/edit/document_edit.h"
#include "tools/doc_subagent/report.h"
#include "workspace/file_history.h"

namespace {

using namespace velmar_desktop::tools;
using namespace testing;

// GoogleTest builds a new fixture for each test, so the queued answers, the audit log and the
// context start afresh and nothing carries over between tests.
struct DocumentTools : Test {
  // Runs one operation with a newly built tool. The three keys set here replace any of the same
  // name in `input`, and `limits` goes to the tool's constructor, so a test can shorten a time or
  // a size for this call alone.
  template <class Tool>
  std::string run(const std::string& file, const std::vector<std::string>& scripts,
                  Json input = Json::object(), doc_subagent::ScriptLimits limits = {}) {
    // The answers are queued before the tool starts, because the tool calls the model from within
    // `execute`. Replies that a test queued itself beforehand come ahead of these.
    for (const auto& script : scripts) model.reply({.text = script});
    input.update({{"file_path", file}, {"task", "t"}, {"include_content", true}});
    return Tool(limits).execute(input, context).content;
  }
  std::string create(const std::string& file, const std::vector<std::string>& scripts) {
    return run<document_create::DocumentCreate>(file, scripts);
  }
  std::string edit(const std::string& file, const std::vector<std::string>& scripts,
                   Json input = Json::object(), doc_subagent::ScriptLimits limits = {}) {
    return run<document_edit::DocumentEdit>(file, scripts, std::move(input), limits);
  }
  // Returns the records in file order, so index 0 is the oldest operation and `back()` the latest.
  // A log that does not exist gives an empty list.
  std::vector<Json> audit_lines() {
    std::vector<Json> records;
    const auto text = ws.read(".velmar/audit/document_operations.jsonl").value_or("");
    for (const auto line : base::lines(text)) {
      // Blank lines hold no record and are passed over; any other line must parse as JSON.
      if (!line.empty()) records.push_back(base::parse_json(line).value());
    }
    return records;
  }
  /// What is left of the operations' own folders.
  std::vector<std::string> sandbox_entries() {
    std::vector<std::string> names;
    // With an error code, a folder that does not exist iterates as an empty range where the plain
    // constructor would throw.
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(ws.root() / ".velmar/tmp/sandbox", none))
      names.push_back(entry.path().filename());
    return names;
  }

  // Each attempt finds only the answer scripted for it, so a script that overran its time on an
  // emulated processor beside other work would leave the next attempt none: the limits on a
  // script hold in that processor's time.
  const support::ProcessorTime time;
  // Members are built in the order they are declared: `folders` must come before `ws`, which is
  // made inside its root, and `ws` and `model` before `context`, which takes the root and the URL
  // from them.
  support::GuardedFolders folders;
  support::TempWorkspace ws{folders.root()};
  support::ScriptedModel model;
  // Tests change this between calls, for example the read-only flag, the conversation or the
  // cancel token, and the next operation sees the change.
  ToolContext context{.workspace = ws.root(), .proxy_url = model.url(), .auth_token = "t"};
};

// Three replies make the workbook: the two queued here, then the one passed to `create`.
TEST_F(DocumentTools, AWorkbookIsFilledInStepsAndEditedAfterEscalation) {
  // The × in A1 is plain text and must come through as written, while the × inside the formula of
  // the next reply has to become `*`.
  model.reply({.text = R"(ws = wb.active
ws['A1'] = '10×20'
wb.defined_names['X'] = openpyxl.workbook.defined_name.DefinedName('X', attr_text='Sheet!$A$1'))"});
  // This answer is cut off in the middle of a loop. A3 is set nowhere else, so its presence in the
  // result shows that the finished lines before the loop still run. With A2 = 2 the formula gives
  // 2*3 = 6.
  model.reply({.text = "ws = wb.active\nws['A2'] = 2\nws['A3'] = '=A2×3'\nfor x in y:\n  f(",
               .stop_reason = "max_tokens"});
  // The apostrophe in the file name would end a single-quoted Python string if the path were put
  // into a script without escaping. A4 receives the second item that `find_named_range` returns
  // for X, the cell reference `$A$1`.
  EXPECT_THAT(create("it's.xlsm", {"wb.active['A4'] = find_named_range(wb, 'X')[1]"}),
              AllOf(HasSubstr("1/1 sheets filled"), HasSubstr("A1: 10×20"), HasSubstr("=A2*3 [=6]"),
                    HasSubstr("A4: $A$1")));
  // The first reply holds no code and the second names a sheet that does not exist, so the third
  // runs escalated. Its change is kept although the division fails after it: A2 = 5 makes A3 5*3 =
  // 15.
  EXPECT_THAT(edit("it's.xlsm", {"No.", "wb['x']", "wb.active['A2'] = 5\n1/0"}),
              AllOf(HasSubstr("(escalated)"), HasSubstr("[=15]"),
                    HasSubstr("Script stopped early: ZeroDivisionError")));
}

TEST_F(DocumentTools, ADocumentIsMadeInOneStepAndSurvivesWhatFails) {
  // The first reply gives no skeleton and the second does not parse, so the third makes the file.
  // Its text 'One two' is the 1 paragraph and 2 words of the summary.
  EXPECT_THAT(create("a.docx", {"No.", "doc.add(", "doc.add_paragraph('One two')"}),
              HasSubstr("1 paragraphs (1 non-empty), ~2 words"));
  const auto bytes = ws.read("a.docx");
  // Hashed through the file that was written, as it was written.
  EXPECT_EQ(audit_lines().at(0)["post_snapshot_hash"], base::to_hex(base::sha256(bytes.value())));
  // The script goes past the working copy and opens the user's file by its absolute path. Mode 'w'
  // truncates on opening, so the open itself has to be refused for the bytes to survive.
  const auto overwrite = fmt::format("# doc.\nopen('{}/a.docx', 'w')", ws.root().native());
  // Either refusal will do: a permission error, or error 30 where the file system is mounted
  // read-only for the script.
  EXPECT_THAT(
      edit("a.docx", {"doc.paragraphs", "doc.x(", overwrite}),
      AnyOf(HasSubstr("All 3 attempts failed. Last error: Python execution failed:\nPermission"),
            HasSubstr("All 3 attempts failed. Last error: Python execution failed:\nOSError: "
                      "[Errno 30] Read-only file system")));
  EXPECT_EQ(ws.read("a.docx"), bytes);
  // The new paragraph gets index 1, right after 'One two' at index 0, so the edit started from the
  // document that the failed attempts left untouched.
  EXPECT_THAT(edit("a.docx", {"doc.add_paragraph('Three')"}), HasSubstr("[1] [Normal] Three"));

  // No scripts are queued for the two calls below, since read-only mode has to refuse them before
  // the model is asked.
  context.read_only = true;
  EXPECT_THAT(edit("a.docx", {}), StartsWith("Read-only mode"));
  EXPECT_THAT(create("b.docx", {}), StartsWith("Read-only mode"));
}

TEST_F(DocumentTools, AScriptThatCannotBeConfinedEndsTheOperationWithNoFurtherModelCall) {
  // When this returns false the test ends here and counts as passed.
  if (!support::in_namespace_to_use_up()) return;
  // This has to succeed while namespaces are still to be had; it also provides the file that the
  // edit below must leave alone.
  ASSERT_THAT(create("a.docx", {"No.", "doc.add_paragraph('One')"}), HasSubstr("1 paragraphs"));
  const auto bytes = ws.read("a.docx");
  // The user's namespaces run out once the core has asked what the sandbox can do.
  support::use_up_namespaces();
  // The baseline for the count at the end, taken after the creation so that its requests do not
  // matter.
  const auto asked = model.requests().size();

  const auto not_run =
      "Not run: the command could not be confined (no user namespace is left to this user). "
      "Nothing was changed.";
  // Three scripts are queued though one should be used: a wrongful retry then finds an answer and
  // shows up in the request count. `EndsWith` also rules out any text after the refusal.
  EXPECT_THAT(edit("a.docx", {"doc.add_paragraph('Two')", "doc.add_paragraph('Three')",
                              "doc.add_paragraph('Four')"}),
              EndsWith(std::string("Document edit failed: ") + not_run));
  EXPECT_EQ(ws.read("a.docx"), bytes);
  EXPECT_THAT(create("b.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('Two')",
                                "doc.add_paragraph('Three')"}),
              EndsWith(std::string("Document creation failed: ") + not_run));
  EXPECT_FALSE(base::path_exists(ws.root() / "b.docx"));
  // Each asked the model once, for the script that could not run.
  EXPECT_EQ(model.requests().size(), asked + 2);
}

TEST_F(DocumentTools, AnEditTellsTheWindowTheBackendAndTheAuditWhatItDid) {
  support::RecordingApp app;
  // The context holds a bare pointer, so `app` must outlive the operations that report to it.
  context.app_handle = &app;
  context.session_id = "s1";
  // A skeleton without headings, then the file in one step.
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  const auto before = ws.read("a.docx").value();
  // Later indexes count from here, so they do not depend on how many requests the creation took.
  const auto created_requests = model.requests().size();

  // The hint sets the tier of the first two attempts; the third moves up from light to medium all
  // the same.
  const Json input = {{"scope", "paragraph"}, {"scope_target", "1"}, {"tier_hint", "light"}};
  // The first reply has no code and the second has a syntax error. The third appends one paragraph
  // and touches no other, which makes 0 + 1 + 0 = 1 change.
  EXPECT_THAT(edit("a.docx", {"No.", "doc.x(", "doc.add_paragraph('Two')"}, input),
              AllOf(HasSubstr("Scope: paragraph 1\nModel: medium (escalated)"),
                    HasSubstr("0 paragraphs modified, 1 added, 0 removed (1 total changes)")));

  const auto requests = model.requests();
  ASSERT_EQ(requests.size(), created_requests + 3);
  // The columns are tier, no-cache and escalated, with one row per attempt in the order sent.
  const std::tuple<const char*, const char*, const char*> sent[] = {
      {"light", "true", "false"}, {"light", "false", "false"}, {"medium", "false", "true"}};
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    const auto& request = requests[created_requests + attempt];
    const auto& [tier, no_cache, escalated] = sent[attempt];
    EXPECT_EQ(request.headers.at("x-tier"), tier) << attempt;
    EXPECT_EQ(request.headers.at("x-no-cache"), no_cache) << attempt;
    EXPECT_EQ(request.headers.at("x-subagent-escalated"), escalated) << attempt;
    EXPECT_EQ(request.headers.at("x-subagent-attempt"), std::to_string(attempt + 1));
    EXPECT_EQ(request.headers.at("x-subagent-scope"), "paragraph");
    EXPECT_EQ(request.headers.at("x-subagent-format"), "docx");
    const auto body = request.json();
    EXPECT_EQ(body["max_tokens"], 16384);
    EXPECT_FALSE(body.contains("thinking"));
    EXPECT_EQ(body["tools"], Json::array());
    EXPECT_EQ(body["model"], tier);
  }
  // Of the two failed replies the prompt quotes the later one, `doc.x(`, along with the syntax
  // error that the check before running found in it.
  EXPECT_THAT(requests.back().json()["messages"][0]["content"].get<std::string>(),
              AllOf(HasSubstr("Two previous attempts failed.\nLast script:\n```python\ndoc.x("),
                    HasSubstr("SyntaxError (pre-check)")));

  const auto started = app.agent_events("subagent_started");
  // One event is from the creation and one from the edit, so index 1 is the edit. Its run id ties
  // the later events to it.
  ASSERT_EQ(started.size(), 2);
  const auto run_id = started[1]["run_id"];
  std::vector<std::string> progress;
  // The creation reports progress through the same app, so its texts have to be filtered out by
  // run id.
  for (const auto& event : app.agent_events("subagent_text_delta")) {
    if (event["run_id"] == run_id) progress.push_back(event["text"].get<std::string>());
  }
  // A superset match leaves room for further progress texts and does not check their order.
  EXPECT_THAT(progress, IsSupersetOf({"Generating code...", "Retry #2: fixing error...",
                                      "Escalating to stronger model...", "Executing script...",
                                      "Verifying changes..."}));
  EXPECT_EQ(app.agent_events("subagent_done").back()["run_id"], run_id);

  const auto records = audit_lines();
  // The creation wrote the first record and the edit the second.
  ASSERT_EQ(records.size(), 2);
  const auto& record = records[1];
  EXPECT_EQ(record["operation"], "edit");
  EXPECT_EQ(record["scope"], "paragraph");
  EXPECT_EQ(record["scope_target"], "1");
  EXPECT_EQ(record["attempt_count"], 3);
  EXPECT_EQ(record["escalated_to_opus"], true);
  EXPECT_EQ(record["session_id"], "s1");
  // The hashes are compared with bytes read from the file itself: those taken before the edit
  // started, and those on disk now.
  EXPECT_EQ(record["pre_snapshot_hash"], base::to_hex(base::sha256(before)));
  EXPECT_EQ(record["post_snapshot_hash"], base::to_hex(base::sha256(ws.read("a.docx").value())));
  // There is one timing per attempt, failed ones included, and the first carries the error for the
  // reply without code.
  ASSERT_EQ(record["attempt_timings"].size(), 3);
  EXPECT_THAT(record["attempt_timings"][0]["error"].get<std::string>(),
              HasSubstr("No Python code found"));
  EXPECT_THAT(sandbox_entries(), IsEmpty());

  // None of the three replies holds code, so the edit fails without a script having run. That path
  // must still write an audit record, send an error event and clear its folder.
  EXPECT_THAT(edit("a.docx", {"No.", "No.", "No."}), HasSubstr("Document edit failed"));
  const auto failed = audit_lines().back();
  EXPECT_EQ(failed["operation"], "failed_edit");
  EXPECT_FALSE(failed.contains("attempt_timings"));
  EXPECT_THAT(app.agent_events("subagent_error").back()["error"].get<std::string>(),
              StartsWith("All 3 attempts failed"));
  EXPECT_THAT(sandbox_entries(), IsEmpty());
}

// With a limit of one version, pruning by age alone would drop what the second conversation
// started from. The test looks for exactly that version among the backups.
TEST_F(DocumentTools, TheVersionBeforeEachConversationOutlastsItsLaterEdits) {
  context.file_history.max_versions = 1;
  context.conversation_id = "c1";
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  ASSERT_THAT(edit("a.docx", {"doc.add_paragraph('Two')"}), HasSubstr("1 added"));
  context.conversation_id = "c2";
  // This is the document with 'One' and 'Two', as the second conversation finds it. The three
  // edits that follow would back up this version, then the one with 'Three', then the one with
  // 'Four'.
  const auto before = ws.read("a.docx").value();
  for (const auto* text : {"Three", "Four", "Five"})
    ASSERT_THAT(edit("a.docx", {fmt::format("doc.add_paragraph('{}')", text)}),
                HasSubstr("1 added"));

  std::vector<std::string> kept;
  const auto history = file_history::list_file_history().value();
  // A backup that cannot be read becomes an empty string, which cannot equal `before`, so it does
  // not count as kept.
  for (const auto& entry : history) kept.push_back(ws.read(entry.backup_path).value_or(""));
  // Comparing inside `EXPECT_TRUE` makes a failure print the message and not the raw bytes of the
  // documents.
  EXPECT_TRUE(std::ranges::count(kept, before) == 1)
      << "the version that the second conversation found was pruned";
}

TEST_F(DocumentTools, AFileMadeReadOnlyIsNotReplaced) {
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  const auto path = ws.root() / "a.docx";
  // On POSIX, renaming a new file over this one needs write permission on the folder, not on the
  // file. Replacing it would therefore succeed unless the tool respects the file's own mode.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const auto before = ws.read("a.docx").value();
  EXPECT_THAT(edit("a.docx", {"doc.add_paragraph('Two')"}),
              HasSubstr("Error writing file: Permission denied"));
  EXPECT_EQ(ws.read("a.docx"), before);
}

/// The events of an answer whose text is `text`, up to where the message would end.
std::string unended_answer(const std::string& text) {
  const auto whole = support::body_of({.text = text});
  // The cut drops both the event with the stop reason and the one that ends the message. If the
  // marker were absent, `find` would return npos and the whole answer would come back.
  return whole.substr(0, whole.find("event: message_delta"));
}

// The blank line at its end makes this a complete event, so it can stand between any two others
// without splitting them.
constexpr std::string_view PING = "event: ping\ndata: {\"type\":\"ping\"}\n\n";

TEST_F(DocumentTools, AnAnswerThatFailsOrBreaksOffIsAFailedCallAndNotAScript) {
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  // The text is a whole, valid script. If a broken answer were taken for a script, it would run
  // and leave a paragraph 'Half' in the document.
  const auto half = unended_answer("doc.add_paragraph('Half')");
  // Each case pairs a reply that fails with the error that the next prompt must quote. Cases with
  // `.body` give the raw stream; the last gives the text and has the connection cut at the length
  // of `half`.
  const struct {
    const char* what;
    support::Reply reply;
    const char* error;
  } cases[] = {
      {"an error event",
       {.body = fmt::format("{}{}event: error\ndata: {{\"type\":\"error\",\"error\":{{\"type\":"
                            "\"server_error\",\"message\":\"The server ran out of memory\"}}}}\n\n",
                            half, PING)},
       "The model's answer stopped with an error: The server ran out of memory"},
      {"an error named by its event line alone",
       {.body = half + "event: error\ndata: {\"error\":{\"message\":\"Overloaded\"}}\n\n"},
       "The model's answer stopped with an error: Overloaded"},
      {"an error whose data is no JSON",
       {.body = half + "event: error\ndata: gone\n\n"},
       "The model's answer stopped with an error: gone"},
      {"a stream that just ends",
       {.body = half + std::string(PING)},
       "The model's answer broke off before its end"},
      {"a connection that breaks",
       {.text = "doc.add_paragraph('Half')", .cut_after = half.size()},
       "Failed to read response"},
  };
  // The cases edit the same file one after another. The running number makes the paragraphs 'Added
  // 1' to 'Added 5', so a match can come from the present case alone.
  for (int number = 0; const auto& [what, reply, error] : cases) {
    const auto sent = model.requests().size();
    const auto added = fmt::format("Added {}", ++number);
    // Queued ahead of the good script that `edit` adds, so the first attempt gets the failing
    // reply and the second the good one.
    model.reply(reply);
    EXPECT_THAT(
        edit("a.docx", {fmt::format("doc.add_paragraph('{}')", added)}),
        AllOf(HasSubstr("edited successfully"), HasSubstr("] " + added), Not(HasSubstr("Half"))))
        << what;
    const auto requests = model.requests();
    // Two requests: the one that failed and a single retry.
    ASSERT_EQ(requests.size(), sent + 2) << what;
    EXPECT_THAT(requests.back().json()["messages"][0]["content"].get<std::string>(),
                HasSubstr(fmt::format("Previous attempt failed with error:\n{}", error)))
        << what;
  }
}

TEST_F(DocumentTools, KeepAlivesAndAMessageEndedByItsStopReasonAloneChangeNothing) {
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  // The flag is also formatted into the text, giving 'Added true' and 'Added false', so the second
  // round cannot pass on the first round's paragraph.
  for (const bool with_stop : {true, false}) {
    const auto added = fmt::format("Added {}", with_stop);
    auto answer = support::body_of({.text = fmt::format("doc.add_paragraph('{}')", added)});
    // Some servers send no "message_stop".
    if (!with_stop) answer.erase(answer.find("event: message_stop"));
    const auto sent = model.requests().size();
    // Puts a ping and a comment line, which in an event stream starts with a colon, after the
    // blank line that ends each event.
    model.reply(
        {.body = base::replace_all(answer, "\n\n", fmt::format("\n\n{}: keep-alive\n\n", PING))});
    // No script is passed, because the one answer this edit needs is already queued.
    EXPECT_THAT(edit("a.docx", {}),
                AllOf(HasSubstr("edited successfully"), HasSubstr("] " + added)))
        << with_stop;
    // One request means that the answer was accepted at once, with no retry.
    EXPECT_EQ(model.requests().size(), sent + 1) << with_stop;
  }
}

/// A `sleep` of `seconds` and a little more, whose command line names this process, so that
/// checkouts that run these tests at once never count each other's.
std::string own_sleep(int seconds) {
  // For 317 seconds and process id 4242 this starts `sleep 317 0.4242`; GNU sleep adds its
  // arguments up. `Popen` does not wait, so the script goes on to its next line while the child
  // runs.
  return fmt::format("__import__('subprocess').Popen(['sleep', '{}', '0.{}'])\n", seconds,
                     ::getpid());
}

/// Those sleeps that are still there.
std::vector<pid_t> own_sleeps(int seconds) {
  // Linux lists a command line with a zero byte after each argument, so the pattern does too. The
  // last one keeps process id 424 from matching a sleep of process 4242.
  return support::processes_with(fmt::format("sleep{0}{1}{0}0.{2}{0}", '\0', seconds, ::getpid()));
}

std::size_t own_sleeps_running(int seconds) {
  return own_sleeps(seconds).size();
}

TEST_F(DocumentTools, StopLeavesTheFileAsItWasAndNoChildBehind) {
  // A skeleton without headings, then the file in one step.
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  // The file must still hold these bytes after the cancelled edit.
  const auto before = ws.read("a.docx").value();
  std::stop_source stop;
  context.cancel_token = stop.get_token();
  const auto script =
      "doc.add_paragraph('Two')\n" + own_sleep(317) + "__import__('time').sleep(300)";
  // Stop is answered soon after it is pressed, however long the script took to start.
  std::atomic<std::chrono::steady_clock::time_point> stopped{};
  std::jthread stopper([&] {
    // Waits for the child to appear, so that Stop arrives while the script is running. The result
    // is not looked at: if no child shows up, Stop is still requested and the edit below does not
    // hang on it.
    support::eventually([] { return own_sleeps_running(317) > 0; });
    // Taken before the request, so the span measured below covers all of the time that the answer
    // took.
    stopped = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  // The same script is queued three times, so a retry after Stop would have something to run; the
  // edit must report the cancellation instead.
  EXPECT_THAT(edit("a.docx", {script, script, script}), HasSubstr("Cancelled by user"));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped.load(), std::chrono::seconds(30));
  EXPECT_EQ(ws.read("a.docx"), before);
  // All that the script started is killed by the time Stop is answered; the kernel ends each when
  // it next runs it, which the answer does not wait for.
  EXPECT_THAT(own_sleeps(317), Each(Truly(support::killed)));
  EXPECT_TRUE(support::eventually([] { return own_sleeps_running(317) == 0; }));
  // A cancelled edit goes into the audit log as a failed one.
  EXPECT_EQ(audit_lines().back()["operation"], "failed_edit");
}

TEST_F(DocumentTools, AScriptOverItsTimeEndsWithAllItStartedAndChangesNothing) {
  // A skeleton without headings, then the file in one step.
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  const auto before = ws.read("a.docx").value();
  const auto script =
      "doc.add_paragraph('Two')\n" + own_sleep(318) + "__import__('time').sleep(300)";
  // The script would sleep for 300 seconds but gets 1, so it is stopped by the limit at each of
  // the three attempts. Its child sleeps 318 seconds, not 317, which keeps it apart from the one
  // in the test above when both run in one process.
  EXPECT_THAT(edit("a.docx", {script, script, script}, {}, {.run = std::chrono::seconds(1)}),
              HasSubstr("All 3 attempts failed. Last error: Python execution failed:\nScript timed "
                        "out after 1 seconds. Simplify the script or reduce data size."));
  EXPECT_EQ(ws.read("a.docx"), before);
  // The child is a process of its own: ending the interpreter alone would leave it running for
  // minutes.
  EXPECT_TRUE(support::eventually([] { return own_sleeps_running(318) == 0; }));
  EXPECT_THAT(sandbox_entries(), IsEmpty());
}

TEST_F(DocumentTools, AWorkingCopyLinkedOutsideIsNeverRead) {
  // A skeleton without headings, then the file in one step.
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  const auto before = ws.read("a.docx").value();
  // A sound document outside the workspace. If the link were followed, it would load without
  // complaint and its paragraph 'Secret' would reach the user's file.
  const auto secret = ws.outside() / "secret.docx";
  fs::create_directories(ws.outside());
  fs::copy_file(ws.root() / "a.docx", secret);
  support::python(
      "import docx, sys\nd = docx.Document(sys.argv[1]); d.add_paragraph('Secret')\n"
      "d.save(sys.argv[1])",
      {secret});
  // The link is left once the wrapper has saved.
  const auto script = fmt::format(
      "doc.add_paragraph('Two')\n__import__('atexit').register(lambda: (__import__('os')."
      "remove(_velmar_path), __import__('os').symlink('{}', _velmar_path)))",
      secret.native());
  // The link is refused at each attempt, and the last error names the path and not the contents
  // behind it.
  EXPECT_THAT(edit("a.docx", {script, script, script}),
              HasSubstr("Document edit failed: All 3 attempts failed. Last error: Path traversal"));
  EXPECT_EQ(ws.read("a.docx"), before);
}

TEST_F(DocumentTools, AWorkingCopyTooLargeToHoldIsNeverTakenIn) {
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  const auto before = ws.read("a.docx").value();
  // Still a sound document, whose folder of entries lies behind a gap that costs a script nothing
  // when it is a hole in the file, of any size; here beyond the bound that the test sets.
  const auto script = R"(doc.add_paragraph('Two')
def grow(path=_velmar_path):
    import struct
    data = open(path, 'rb').read()
    end = data.rindex(b'PK\x05\x06')
    size, start = struct.unpack('<II', data[end + 12:end + 20])
    gap = 3 << 20
    open(path, 'wb').write(data[:start] + bytes(gap) + data[start:end + 12] +
                           struct.pack('<II', size, start + gap) + data[end + 20:])
__import__('atexit').register(grow))";
  doc_subagent::ScriptLimits limits;
  // The limit is 1 MiB and the gap in the script is 3 MiB, so the file is over it whatever the
  // document itself takes. The script also moves the recorded start of the entry folder by the
  // gap, so the package could still be opened if it were read.
  limits.max_file_bytes = 1 << 20;
  EXPECT_THAT(edit("a.docx", {script, script, script}, Json::object(), limits),
              HasSubstr("larger than 1 MB"));
  // The comparison is wrapped in `EXPECT_TRUE` so that a failure prints the message and not the
  // document's bytes.
  EXPECT_TRUE(ws.read("a.docx") == before) << "the user's file changed";
}

TEST_F(DocumentTools, AHugeSparseReferenceIsNotCopied) {
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  // A command grew it past what a working copy may be, at no cost to the disk.
  const auto huge = ws.root() / "a.docx";
  // Growing a file this way leaves a hole that takes no disk space. The constant has to be
  // unsigned long long, as 64 shifted by 30 does not fit in a 32-bit int.
  fs::resize_file(huge, 64ULL << 30);
  // Calls `run` directly, because `create` has no parameter for further input such as the
  // reference.
  EXPECT_THAT(run<document_create::DocumentCreate>(
                  "b.docx", {"doc.add_paragraph('Two')", "doc.add_paragraph('Two')"},
                  {{"reference_file", "a.docx"}}),
              HasSubstr("created successfully"));
  for (const auto& entry : fs::recursive_directory_iterator(ws.root() / ".velmar/tmp/sandbox"))
    EXPECT_NE(entry.path().filename(), "a.docx") << "copied: " << entry.path();
  // The reference is not dropped: the model is still told where it can be found.
  EXPECT_TRUE(std::ranges::any_of(model.requests(), [](const auto& request) {
    return request.body.contains("Reference file available at");
  }));
  EXPECT_EQ(fs::file_size(huge), 64ULL << 30);
}

TEST_F(DocumentTools, HugeSparseFilesThatScriptsCanWriteAreNotRead) {
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  // Scripts and commands can write `.velmar/`, and leave its files of any size.
  const auto kept = base::entries_of(ws.root() / ".velmar/tmp/script_cache");
  // If the creation had kept no scripts, the loop below would enlarge none and the test would say
  // nothing about the cache.
  ASSERT_FALSE(kept.empty());
  std::vector huge = kept;
  // Added last, so `huge.back()` at the end of the test is the memory file.
  huge.push_back(ws.write(".velmar/working_memory.md", "# Plan\n"));
  for (const auto& file : huge) fs::resize_file(file, 64ULL << 30);
  EXPECT_THAT(create("b.docx", {"doc.add_paragraph('Two')", "doc.add_paragraph('Two')"}),
              HasSubstr("created successfully"));
  // Memory of that size is left out of the prompt altogether, and the creation goes on without it.
  EXPECT_FALSE(std::ranges::any_of(model.requests(), [](const auto& request) {
    return request.body.contains("from working memory");
  }));
  // The size shows that the file was neither cut short nor written anew.
  EXPECT_EQ(fs::file_size(huge.back()), 64ULL << 30);
}

TEST_F(DocumentTools, AnOperationsFolderSwappedForALinkLeadsNoWriteOrRemovalToTheUsersFiles) {
  // A skeleton without headings, then the file in one step.
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  const auto before = ws.read("a.docx").value();
  // Has the same file name as the edited document, so a write or removal that went through the
  // link would land on it.
  ws.write("sub/a.docx", "the user's other a.docx");
  // The script may write `.velmar/`: it moves its own folder away and leaves a link in its place,
  // to where a file of the same name lies, and fails, so that the next attempt starts afresh.
  const auto script =
      "doc.add_paragraph('Two')\nos = __import__('os')\nd = os.getcwd()\n"
      "os.rename(d, d + '-moved')\nos.symlink('../../../sub', d)\nraise SystemExit(1)";
  // The link lies in `.velmar/tmp/sandbox`, so its target `../../../sub` leads up to the workspace
  // root and into `sub`. Three copies of the script let the later attempts meet the link that an
  // earlier one left.
  EXPECT_THAT(edit("a.docx", {script, script, script}), HasSubstr("Document edit failed"));
  EXPECT_EQ(ws.read("a.docx"), before);
  EXPECT_EQ(ws.read("sub/a.docx"), "the user's other a.docx");
}

TEST_F(DocumentTools, TheScriptCacheNeverPrunesAFolderOfTheUsersLinkedInItsPlace) {
  // A skeleton without headings, then the file in one step.
  ASSERT_THAT(create("a.docx", {"doc.add_paragraph('One')", "doc.add_paragraph('One')"}),
              HasSubstr("created successfully"));
  // A command may write `.velmar/`: it made the cache of scripts a link to a folder of the user's
  // that holds more files than the cache keeps.
  std::vector<fs::path> archive;
  for (int i = 0; i < 12; ++i)
    archive.push_back(ws.write(fmt::format("archive/{}.txt", i), "kept"));
  fs::remove_all(ws.root() / ".velmar/tmp/script_cache");
  // The target is resolved from `.velmar/tmp`, where the link lies, so two steps up reach the
  // workspace root and its `archive` folder.
  fs::create_symlink("../../archive", ws.root() / ".velmar/tmp/script_cache");

  EXPECT_THAT(edit("a.docx", {"doc.add_paragraph('Two')"}), HasSubstr("edited successfully"));
  // The match is exact, so it fails if a file was removed and also if a new script was stored in
  // the folder.
  EXPECT_THAT(base::entries_of(ws.root() / "archive"), UnorderedElementsAreArray(archive));
}

TEST_F(DocumentTools, MacrosSurviveAnEditAndAReferenceOfTheSameNameIsKeptApart) {
  // Both workbooks are called budget.xlsm and differ in their folders alone, so copies placed side
  // by side under their own names would collide.
  const auto book = ws.root() / "2024/budget.xlsm";
  fs::create_directories(book.parent_path());
  fs::create_directories(ws.root() / "2023");
  // Adds the macro part to the 2024 book by rewriting its package: the part itself, its content
  // type and the relationship that points to it. The script prints nothing when it succeeds, hence
  // the empty string.
  ASSERT_EQ(support::python(R"py(import openpyxl, sys, zipfile
for path, value in ((sys.argv[1], 'cur'), (sys.argv[2], 'old')):
    wb = openpyxl.Workbook(); wb.active['A1'] = value; wb.save(path)
with zipfile.ZipFile(sys.argv[1]) as package: parts = {n: package.read(n) for n in package.namelist()}
parts['xl/vbaProject.bin'] = b'macros'
parts['[Content_Types].xml'] = parts['[Content_Types].xml'].replace(
    b'</Types>', b'<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/></Types>')
parts['xl/_rels/workbook.xml.rels'] = parts['xl/_rels/workbook.xml.rels'].replace(
    b'</Relationships>', b'<Relationship Id="rIdV" Target="vbaProject.bin" '
    b'Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject"/></Relationships>')
with zipfile.ZipFile(sys.argv[1], 'w') as package:
    for name, data in parts.items(): package.writestr(name, data))py",
                            {book, ws.root() / "2023/budget.xlsm"}),
            "");
  // A1 holds 'cur' in the edited book and 'old' in the reference, so 'cur!' shows that the script
  // was given the right one.
  EXPECT_THAT(edit("2024/budget.xlsm", {"wb.active['B1'] = wb.active['A1'].value + '!'"},
                   {{"reference_file", "2023/budget.xlsm"}}),
              HasSubstr("B1: cur!"));
  // The prefix in the name is what keeps the copy of the reference from replacing the working
  // copy.
  EXPECT_THAT(model.requests().back().body, HasSubstr("reference_budget.xlsm"));
  // openpyxl drops macros on loading unless told to keep them, so both the part's bytes and the
  // macro content type are read back from the package.
  EXPECT_EQ(support::python(R"py(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as package:
    print(package.read('xl/vbaProject.bin').decode())
    print('macroEnabled' in package.read('[Content_Types].xml').decode()))py",
                            {book}),
            "macros\nTrue\n");
}

/// Gives the formulas that divide by zero the stored result that a calculating program would
/// have left, once the wrapper has saved.
constexpr std::string_view CACHE_DIVISION_ERRORS = R"py(
def _cache_errors(path=_velmar_path):
    zipfile = __import__('zipfile')
    with zipfile.ZipFile(path) as package:
        parts = {name: package.read(name) for name in package.namelist()}
    sheet = 'xl/worksheets/sheet1.xml'
    parts[sheet] = __import__('re').sub(rb'<c r="(\w+)"><f>([^<]*/0)</f><v></v></c>',
        rb'<c r="\1" t="e"><f>\2</f><v>#DIV/0!</v></c>', parts[sheet])
    with zipfile.ZipFile(path, 'w') as package:
        for name, data in parts.items(): package.writestr(name, data)
__import__('atexit').register(_cache_errors))py";

TEST_F(DocumentTools, AFormulaWithAnErrorResultIsFixedAndAFailedFixIsUndone) {
  // The appended text begins with a line break, so it can follow the last statement directly. The
  // workbook then holds =A1/0 with the stored result #DIV/0!, which is what the check for errors
  // finds.
  const auto skeleton =
      fmt::format("ws = wb.active\nws['A1'] = 1\nws['B1'] = '=A1/0'{}", CACHE_DIVISION_ERRORS);
  // The replies are used in turn for the skeleton, the fix of the formula and the filling of the
  // sheet. The last fails after setting A2, and that change is kept.
  const auto fixed = create("a.xlsx", {skeleton, "ws = wb.active\nws['B1'] = '=A1/1'",
                                       "ws = wb.active\nws['A2'] = 2\nraise KeyError('late')"});
  // The three cells are A1, B1 and A2, and the mended formula gives 1/1 = 1.
  EXPECT_THAT(fixed, AllOf(HasSubstr("Multi-step: 1/1 sheets filled. 1 sheet(s), 3 cells, 1 "
                                     "formulas\nScript stopped early: KeyError: 'late'"),
                           HasSubstr("B1: =A1/1 [=1] |")));
  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 3);
  // Index 0 is the skeleton and index 2 the filling, so the fix lies between them.
  const auto& fix = requests[1];
  EXPECT_EQ(fix.headers.at("x-subagent-scope"), "fix-formulas-1");
  EXPECT_EQ(fix.json()["max_tokens"], 4096);
  EXPECT_EQ(fix.json()["model"], "medium");
  EXPECT_THAT(fix.json()["system_static"].get<std::string>(),
              StartsWith("You are a spreadsheet editing specialist."));
  EXPECT_THAT(
      fix.json()["messages"][0]["content"].get<std::string>(),
      AllOf(StartsWith("The spreadsheet has formula errors."), HasSubstr("B1: =A1/0 [=#DIV/0!] |"),
            HasSubstr("Errors found:\nFound 1 formula error(s):\nSheet!B1: formula `A1/0` = "
                      "#DIV/0! (error)\n\n")));

  // The fix saves its change and then fails, so the workbook goes on as it was verified.
  const auto failing_fix =
      "ws = wb.active\nws['B1'] = '=A1/1'\nws['C1'] = 'half done'\n"
      "__import__('atexit').register(lambda: __import__('os')._exit(1))";
  // B1 shows no result here because the filling step saved the workbook again through openpyxl,
  // which writes formulas without their stored values.
  const auto kept = create("b.xlsx", {skeleton, failing_fix, "ws = wb.active\nws['A2'] = 2"});
  EXPECT_THAT(kept, AllOf(HasSubstr("B1: =A1/0 |"), Not(HasSubstr("half done"))));
  requests = model.requests();
  // The list runs on across operations: three requests for the first workbook and three for this
  // one, so index 5 is the filling step.
  ASSERT_EQ(requests.size(), 6);
  // This prompt was written before the filling step saved, so it still shows the stored error. It
  // shows nothing of C1, which the failed fix had already saved.
  EXPECT_THAT(requests[5].json()["messages"][0]["content"].get<std::string>(),
              AllOf(HasSubstr("B1: =A1/0 [=#DIV/0!] |"), Not(HasSubstr("half done"))));
}

TEST_F(DocumentTools, SingleStepCreationRetriesAfterLongErrorsAndMendsAnIntegrityFailureInPlace) {
  // Each skeleton has no code, so that the file is made in one step.
  const auto long_error =
      "doc.add_paragraph('x')\n__import__('sys').stderr.write('truncated ' * 80)\n"
      "raise SystemExit(3)";
  // After the missing skeleton come three attempts: one that writes 800 characters of error
  // output, one that asks an empty document for its sixth paragraph, and one that adds its text
  // before it fails.
  EXPECT_THAT(
      create("a.docx", {"No.", long_error, "doc.paragraphs[5]",
                        "doc.add_paragraph('Made')\nraise ValueError('late')"}),
      AllOf(HasSubstr("created successfully"), HasSubstr("(escalated)"),
            HasSubstr("Script stopped early: ValueError: late"), HasSubstr("[0] [Normal] Made")));
  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 4);
  // Request 2 answers the failure of request 1. The dots at the start show that long error output
  // loses its beginning and keeps its end.
  EXPECT_THAT(requests[2].json()["messages"][0]["content"].get<std::string>(),
              HasSubstr("Error:\nPython execution failed:\nError output (truncated):\n..."));
  EXPECT_THAT(requests[3].json()["messages"][0]["content"].get<std::string>(),
              HasSubstr("Last error:\nPython execution failed:\nIndexError: list index out of "
                        "range"));

  // A circular formula fails the integrity check; the second attempt repairs that same file.
  EXPECT_THAT(create("b.xlsx", {"No.", "ws = wb.active\nws['A1'] = 'kept'\nws['B1'] = '=B1+1'",
                                "ws = wb.active\nws['B1'] = 5"}),
              AllOf(HasSubstr("created successfully"), HasSubstr("A1: kept"), HasSubstr("B1: 5")));
  requests = model.requests();
  // Four requests for the document and three for the workbook, so index 6 is the repair. A1 is set
  // by the script before it alone, so finding 'kept' in the result shows that the repair worked on
  // that same file.
  ASSERT_EQ(requests.size(), 7);
  // The repair is sent with the instructions for editing, although the operation is a creation.
  EXPECT_THAT(requests[6].json()["system_static"].get<std::string>(),
              StartsWith("You are a spreadsheet editing specialist."));
  EXPECT_THAT(requests[6].json()["messages"][0]["content"].get<std::string>(),
              StartsWith("The file was created but has these errors:\nIntegrity check failed:"));
}

TEST_F(DocumentTools, TheAnswersWarningOfFewFormulasReadsNoWorkbookALinkNames) {
  // A workbook of values alone; a command beside may swap the document's name for a link to one
  // outside the workspace once the edit is done.
  std::string row;
  // Eight plain values and no formula, which are the numbers that the warning quotes below.
  for (int column = 0; column < 8; ++column) row += "<c><v>7</v></c>";
  const auto values = *base::write_zip({
      {"xl/workbook.xml", R"(<workbook><sheets><sheet name="S" r:id="r1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships><Relationship Id="r1" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml",
       fmt::format("<worksheet><sheetData><row>{}</row></sheetData></worksheet>", row)},
  });
  const auto outside = ws.write(folders.root() / "elsewhere/private.xlsx", values);
  const auto linked = ws.root() / "linked.xlsx";
  fs::create_symlink(outside, linked);
  const auto own = ws.write("own.xlsx", values);
  // Asks for the closing text alone, for a file that is already there, so no model or script takes
  // part.
  const auto ending = [&](const fs::path& target) {
    const doc_subagent::Operation operation(context, doc_subagent::DocFormat::Xlsx, target);
    return doc_subagent::answer_ending(operation, Json::object(), target, "Edited: t");
  };
  // The same bytes under an ordinary name do bring the warning. Its absence for the link therefore
  // comes from the link and not from the workbook.
  EXPECT_THAT(ending(own), HasSubstr("8 hardcoded values vs 0 formulas"));
  EXPECT_THAT(ending(linked), Not(HasSubstr("hardcoded")));
  // Nor the check of a working copy, which lies in `.velmar/`, where commands write.
  const auto copy = ws.root() / ".velmar/tmp/sandbox/x/copy.xlsx";
  fs::create_directories(copy.parent_path());
  // The target is no package at all, so opening it would give the very message that must not
  // appear below.
  fs::create_symlink(ws.write(folders.root() / "elsewhere/broken.xlsx", "not a package"), copy);
  const auto checked =
      doc_subagent::check_integrity(copy, doc_subagent::DocFormat::Xlsx, ws.root());
  // The check has to fail here, and `error()` may be read only once that is certain.
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error(), Not(HasSubstr("Integrity check failed")));
}

}  // namespace
