/*
 * Feeds an audit collector the tool calls of a finished turn, has it write a record to the
 * workspace's trail, and compares that record and the trail read back with the expected JSON. In
 * the fixture, call() passes a call and then its result, and finalize() writes the entry, waits
 * for the task group and returns the JSON with sorted keys. Tests in which the disk changes
 * between a call and its result talk to the collector directly. The rest put links, damaged lines,
 * concurrent writers and huge files in the way of the trail, the document operation records and
 * the file hashes. Reads that must stay small in memory run in a child process, which hands its
 * outcome back as a string.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/audit/collector.h"
#include "agent/audit/extract.h"
#include "agent/audit/folder.h"
#include "agent/audit/operations.h"
#include "base/text.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"
#include "workspace/file_history.h"

namespace velmar_desktop::agent::audit {
namespace {

using namespace support;
using namespace testing;

// Members are built in the order declared and destroyed in reverse, so ws has to come first: the
// collector and the run take its root, and the folder must outlast them.
struct Audit : Test {
  void call(std::string_view name, std::string_view input, std::string_view result,
            bool is_error = false) {
    collector.record_tool_call(name, json(input));
    collector.record_tool_result(name, result, is_error);
  }
  // The join comes before the return so that work handed to the task group is done when a test
  // reads the trail or finalizes again. Without it, two summaries could take their scripted
  // replies in the wrong order.
  Json finalize() {
    const auto entry = collector.finalize(run, tasks);
    tasks.join();
    return base::to_sorted(entry.value().to_json());
  }

  TempWorkspace ws;
  base::TaskGroup tasks;
  AuditCollector collector{true, ws.root()};
  // The trail is read back under "c", the conversation id. A test that needs another id or a
  // summary backend changes this run before it finalizes.
  FinishedRun run{ws.root(), "s", "c", 2, "m", 10, 5, 0.5};
};

TEST_F(Audit, SortsCallsIntoTheRecordAndListsNoFileForAFailedCall) {
  const auto back_up = [&](const char* name) {
    return tools::file_history::backup_file(ws.write(name, "x"), ws.root(), {}, "edit")->value();
  };
  // Two backups of q3.docx, then a later one of old_q3.docx, whose name ends in the same letters.
  // The record must name the second: neither the oldest match nor the newest file that merely ends
  // alike.
  back_up("q3.docx");
  const auto newest = back_up("q3.docx");
  back_up("old_q3.docx");
  // A path that is no string is passed over, so "file" supplies the name.
  call("file_read", R"({"path": 3, "file": "a.md"})", "text");
  // The indented lines below "Changes:" become the operations "one" and "two"; the "Warnings:"
  // line ends the list.
  call("doc_edit", R"({"path": "q3.docx"})", "Changes:\n one\n two\nWarnings: w");
  call("file_delete", R"({"path": "keep.md"})", "refused", true);
  // The count is 2 because it covers the list below "Sources:" and leaves out the "- prose" line
  // above it.
  call("web_search", R"({"query": "q"})", "- prose\n\nSources:\n- a (u)\n- b (v)");
  // Both lines of the result look like an exit code. The 2 in "exited with code 2" has to win over
  // the later "exit 0".
  call("shell_exec", R"({"command": "ls"})", "Command exited with code 2\nexit 0", true);
  call("shell", R"({"code": "true"})", "fine");
  // The script opens one file and saves another, and just the saved one is listed. Nothing puts
  // out.xlsx on disk here, hence its size of 0. The call is recorded as python_exec although it
  // came in as python.
  call("python", R"j({"code": "with open('in.csv') as f:\nwb.save('out.xlsx')"})j",
       "OK. Script completed");
  // An append counts as a write and is listed by its scope. The next call has no action and counts
  // as a read, listed by its key.
  call("memory", R"({"action": "append", "scope": "project"})", "ok");
  call("memory", R"({"key": "k"})", "ok");
  call("browser_click", R"({"target": "t"})", "ok");

  auto entry = finalize();
  EXPECT_EQ(entry["files_read"], json(R"([{"path": "a.md", "tool": "file_read"}])"));
  EXPECT_EQ(entry["files_modified"][0]["operations"], json(R"(["one", "two"])"));
  EXPECT_EQ(entry["files_modified"][0]["backup_path"], newest.string());
  EXPECT_THAT(entry["files_deleted"], IsEmpty());
  EXPECT_EQ(entry["errors"][0], json(R"({"tool": "file_delete", "error": "refused"})"));
  EXPECT_EQ(entry["web_searches"][0]["result_count"], 2);
  EXPECT_EQ(entry["shell_commands"],
            json(R"([{"command": "ls", "exit_code": 2}, {"command": "true", "exit_code": 0}])"));
  EXPECT_EQ(entry["files_created"],
            json(R"([{"path": "out.xlsx", "tool": "python_exec", "size_bytes": 0}])"));
  EXPECT_EQ(entry["memory_writes"], json(R"(["project"])"));
  EXPECT_EQ(entry["memory_reads"], json(R"(["k"])"));
  EXPECT_EQ(entry["browser_actions"], json(R"([{"url": "t", "action": "browser_click"}])"));
  // What was returned and what was stored must agree. The stored record is sorted too, since the
  // comparison is with sorted JSON.
  EXPECT_EQ(base::to_sorted(read_trail(ws.root(), "c")->at(0).to_json()), entry);
}

// The order of steps matters: payments.xlsx is on disk and backed up before its call is recorded,
// while new.xlsx appears after its call. The first is therefore modified, the second created with
// the 5 bytes of "12345".
TEST_F(Audit, AScriptsWorkbookIsModifiedWhereItWasAndCreatedWithItsSizeWhereItWasNot) {
  const auto old = ws.write("payments.xlsx", "old");
  const auto backup = tools::file_history::backup_file(old, ws.root(), {}, "python_sandbox");
  collector.record_tool_call("python_exec", json(R"j({"code": "b.save('payments.xlsx')"})j"));
  // Written between the call and its result, as a running script would do it.
  ws.write("payments.xlsx", "rewritten");
  collector.record_tool_result("python_exec", "OK. Script completed (exit 0).", false);
  collector.record_tool_call("python_exec", json(R"j({"code": "b.save('new.xlsx')"})j"));
  ws.write("new.xlsx", "12345");
  collector.record_tool_result("python_exec", "OK. Script completed (exit 0).", false);

  const auto entry = finalize();
  EXPECT_EQ(entry["files_modified"],
            json(fmt::format(R"([{{"path": "payments.xlsx", "tool": "python_exec", "operations": [],
                                   "backup_path": "{}"}}])",
                             backup->value().string())));
  EXPECT_EQ(entry["files_created"],
            json(R"([{"path": "new.xlsx", "tool": "python_exec", "size_bytes": 5}])"));
}

// The file beyond the link exists and holds 5 bytes, yet it is listed as created with size 0,
// because nothing outside the workspace may be looked at, not even for its size.
TEST_F(Audit, AScriptsWorkbookBeyondALinkOutIsNeitherMeasuredNorTakenForChanged) {
  ws.write(ws.outside() / "out.xlsx", "12345");
  ws.link("door", ws.outside());
  collector.record_tool_call("python_exec", json(R"j({"code": "b.save('door/out.xlsx')"})j"));
  collector.record_tool_result("python_exec", "OK. Script completed (exit 0).", false);

  const auto entry = finalize();
  EXPECT_EQ(entry["files_modified"], json("[]"));
  EXPECT_EQ(entry["files_created"],
            json(R"([{"path": "door/out.xlsx", "tool": "python_exec", "size_bytes": 0}])"));
}

TEST_F(Audit, ASummaryIsReadBackWithItsRecord) {
  ScriptedModel backend;
  LogCapture log;
  run.backend = {backend.url(), "t"};
  // Replies are used up in order: the first finalize() meets the 502 and the second gets the
  // summary. A failed summary leaves its record in the trail with no summary, and the failure goes
  // to the log.
  backend.on("/api/audit-summarize", {.status = 502, .body = ""});
  backend.on("/api/audit-summarize", Reply::json({{"summary", "Did it."}}));
  finalize();
  const auto second = finalize();

  const auto trail = read_trail(ws.root(), "c").value();
  ASSERT_EQ(trail.size(), 2);
  EXPECT_EQ(trail[0].summary, std::nullopt);
  EXPECT_EQ(trail[1].summary, "Did it.");
  // The record travels as a string of JSON inside the request's JSON, so it is parsed a second
  // time before it is compared.
  const auto sent = backend.requests("/api/audit-summarize")[1].json();
  EXPECT_EQ(json(base::string_or(sent, "entries")), second);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Proxy returned 502 Bad Gateway")));
}

TEST_F(Audit, RecordsOfRunsThatEndTogetherStayWhole) {
  call("calc", R"({"expression": "1+1"})", std::string(100'000, '2'));
  constexpr int WRITERS = 8;
  constexpr int RECORDS = 20;
  {
    // Leaving the inner block destroys the threads, which joins them, so the trail is read after
    // the last write. Records that ran into each other would be dropped as damaged lines and the
    // count would fall below 8 * 20 = 160.
    std::vector<std::jthread> writers;
    for (int i = 0; i < WRITERS; ++i) {
      writers.emplace_back([&] {
        for (int j = 0; j < RECORDS; ++j) EXPECT_THAT(collector.finalize(run, tasks), Succeeds());
      });
    }
  }
  EXPECT_THAT(read_trail(ws.root(), "c"), Yields(SizeIs(WRITERS * RECORDS)));
}

TEST(AuditSummary, GoesBelowTheChatUrlWithoutItsChatPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h:1/api/chat", "http://h:1"},
      {"http://h/p/api/chat/api/chat", "http://h/p"},
      {"http://h/api/v2", "http://h/api/v2"},
  };
  for (const auto& [chat_url, base] : cases) EXPECT_EQ(summary_base_url(chat_url), base);
}

TEST(AuditTrail, DamagedLinesAreDroppedAndTheOthersKept) {
  const auto good = base::dump(TurnAuditEntry{.turn = 3}.to_json());
  // The replacements below rely on this exact text. If the layout changed, they would find nothing
  // to replace and the "bad" line would be a good one.
  ASSERT_THAT(good, StartsWith(R"({"session_id":"","conversation_id":"","turn":3,"timestamp":"")"));
  const auto with = [&](auto from, auto to) { return base::replace_all(good, from, to); };
  // In turn: a turn that is no integer, one that is 2^32 and so too big for 32 bits, a missing
  // field, an incomplete list element, two records on one line, a record cut short, and a summary
  // for a turn that has no record.
  for (const auto& bad : {with(":3,", ":3.0,"), with(":3,", ":4294967296,"),
                          with(R"("errors":[],)", ""), with(R"("errors":[])", R"("errors":[{}])"),
                          good + good, good.substr(0, 40), summary_line(9, "s")}) {
    // The bad line stands between two good ones, so exactly 2 must remain. The first ends in CRLF,
    // a line of one space follows the bad one, and the last has no line end at all.
    EXPECT_THAT(parse_trail(good + "\r\n" + bad + "\n \n" + good), SizeIs(2)) << bad;
  }
}

TEST(AuditTrail, AHugeTrailIsReadUpToItsBoundInLittleMemory) {
  const TempWorkspace ws;
  // As a command could leave it: each record a long list of reads, the window's list many times
  // the trail's size.
  const auto line =
      base::dump(TurnAuditEntry{.files_read = std::vector<FileAccess>(2000)}.to_json()) + "\n";
  std::string trail;
  while (trail.size() < (16 << 20)) trail += line;
  ws.write(trail_path(ws.root(), "c"), trail);

  // The child returns either the error or the number of records, so a failed read shows up in the
  // comparison with its own words.
  const auto listed = in_small_child(
      [&] {
        const auto records = read_trail(ws.root(), "c");
        if (!records) return records.error();
        auto list = OrderedJson::array();
        for (const auto& record : *records) list.push_back(record.to_json());
        return std::to_string(list.size());
      },
      128 << 20);
  // The division rounds down: a record that crosses the bound is not counted.
  EXPECT_EQ(listed, std::to_string(MAX_TRAIL_BYTES / line.size()));
}

TEST_F(Audit, NeitherAnIdNorALinkLeadsOutOfTheWorkspace) {
  // From .velmar/audit, three steps up lead to the folder that holds the workspace, so this id
  // would escape if it were used as a path. The record must still be found under the same id.
  run.conversation_id = "../../../ws-side/x";
  finalize();
  EXPECT_THAT(read_trail(ws.root(), run.conversation_id), Yields(SizeIs(1)));
  // The real folder has to go first, so that a link can take its name.
  base::remove_tree(ws.root() / ".velmar");
  ws.link(".velmar", ws.outside());
  EXPECT_THAT(collector.finalize(run, tasks), FailsWith("Failed to create audit dir"));
  EXPECT_THAT(base::list_dir(ws.outside()), Yields(IsEmpty()));
  EXPECT_THAT(read_trail(ws.root(), run.conversation_id), FailsWith("outside workspace"));
}

// The link's target lies inside the workspace, so a check against leaving it would not be enough.
// The write must fail and leave the folder with its one file.
TEST_F(Audit, IsNotWrittenThroughALinkToAFolderOfTheWorkspace) {
  ws.write("contracts/only.txt", "only copy");
  ws.link(".velmar/audit", ws.root() / "contracts");
  EXPECT_THAT(collector.finalize(run, tasks), Not(Succeeds()));
  EXPECT_THAT(base::list_dir(ws.root() / "contracts"),
              Yields(ElementsAre(ws.root() / "contracts/only.txt")));
}

// Each step's failure has words of its own: a file that cannot be opened is not said to be one
// that could not be written.
TEST_F(Audit, AFileThatCannotBeOpenedIsSaidToBeSo) {
  using namespace tools::doc_subagent::audit;
  // All three trails are links to this one file, so its unchanged text at the end shows that none
  // of the writes went through.
  const auto mine = ws.write("mine.txt", "mine");
  for (const auto& trail :
       {trail_path(ws.root(), run.conversation_id), audit_dir(ws.root()) / "plans.jsonl",
        audit_dir(ws.root()) / "document_operations.jsonl"})
    ws.link(trail, mine);
  EXPECT_THAT(collector.finalize(run, tasks), FailsWith("Failed to open audit file: "));
  EXPECT_THAT(write_plan_audit(ws.root(), {}), FailsWith("Failed to open plans audit file: "));
  EXPECT_THAT(write_audit_record(ws.root(), {}), FailsWith("Failed to open audit file: "));
  EXPECT_EQ(ws.read(mine), "mine");
}

TEST_F(Audit, OperationRecordsLeaveOutOnlyTimingsAndUnknownTokenCounts) {
  using namespace tools::doc_subagent::audit;
  ASSERT_THAT(write_audit_record(ws.root(), {}), Succeeds());
  ASSERT_THAT(
      write_audit_record(ws.root(), {.attempt_timings = {{{.attempt = 1, .output_tokens = 7}}}}),
      Succeeds());
  ASSERT_THAT(write_plan_audit(ws.root(), {.total_steps = 4}), Succeeds());

  // The first line ends with a null field, so unset values are written while the missing timings
  // leave no key behind. The second ends with the one token count that was given.
  EXPECT_THAT(base::lines(*ws.read(".velmar/audit/document_operations.jsonl")),
              ElementsAre(EndsWith(R"("user_task":"","file_history_backup_path":null})"),
                          EndsWith(R"("total_ms":0,"error":null,"output_tokens":7}]})")));
  EXPECT_THAT(*ws.read(".velmar/audit/plans.jsonl"), EndsWith("\"steps\":[]}\n"));
  EXPECT_THAT(compute_file_hash(ws.write("empty", "")), Yields(StartsWith("e3b0c44298fc")));
}

TEST_F(Audit, AHugeSparseFileIsNotHashedAndTakesNothingDown) {
  using namespace tools::doc_subagent::audit;
  // Put at a document's name by a command, it costs the disk nothing.
  const auto huge = ws.write("report.xlsx", "PK");
  // Growing a file this way adds a hole and no data: its size reads 64 GiB while the disk holds
  // next to nothing.
  ASSERT_EQ(::truncate(huge.c_str(), off_t{64} << 30), 0);
  const auto file = base::File::open(huge, O_RDONLY).value();
  // Turns success and failure alike into a string, the form in which the child hands back its
  // outcome.
  const auto outcome = [](const Result<std::string>& hash) {
    return hash ? "hashed " + *hash : hash.error();
  };
  const auto too_large = "Failed to read file for hashing: larger than 1024 MiB";
  EXPECT_EQ(in_small_child([&] { return outcome(compute_file_hash(huge)); }), too_large);
  EXPECT_EQ(in_small_child([&] { return outcome(compute_file_hash(file)); }), too_large);

  // Within the bound, by handle and by name alike, and from the start whatever was read before.
  const auto small = base::File::open(ws.write("small.txt", "abc"), O_RDONLY).value();
  // This read moves the handle to the end of the file. A hash taken from there would be that of no
  // bytes, not that of "abc".
  ASSERT_THAT(small.read(), Yields(std::string("abc")));
  const auto abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_THAT(compute_file_hash(small), Yields(std::string(abc)));
  // The bound can be given per call: 3 bytes are too many for a limit of 2.
  EXPECT_THAT(compute_file_hash(small, 2), FailsWith("larger than"));
  EXPECT_THAT(compute_file_hash(ws.root() / "small.txt"), Yields(std::string(abc)));
  EXPECT_THAT(compute_file_hash(ws.root()), FailsWith("Not a regular file"));
  EXPECT_THAT(compute_file_hash(ws.root() / "missing"),
              FailsWith("Failed to read file for hashing: No such file"));
}

}  // namespace
}  // namespace velmar_desktop::agent::audit
