/*
 * Drives the memory tool through JSON requests against real files and checks both the answer and
 * what is left on disk. A request is a scope merged with one action, and the scope decides the
 * kind of storage: free text, working notes, a JSON store with dotted keys, or research findings
 * kept by topic. Steps within a test build on the files left by the steps before, so their order
 * matters. Later tests put links, damaged bytes, oversized files and parallel writers in the way.
 * The last test stands apart and takes a conversation search through its preconditions against a
 * scripted backend.
 */
#include "tools/memory/memory.h"

#include <fstream>

#include "base/text.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"
#include "tools/memory/request_context.h"

namespace {

using namespace support;
using namespace testing;
using namespace velmar_desktop;

// Folds the error flag into the text so that one comparison checks both: an expectation written
// without "! " fails as soon as the tool reports an error.
std::string shown(const tools::ToolResult& result) {
  return (result.is_error ? "! " : "") + result.content;
}

// The constants below each select one kind of storage, and a test adds the action to them.
struct Memory : Test {
  /// The answer, after "! " when it is an error.
  std::string call(Json base, const Json& input) const {
    // `base` is a copy, so the shared constants stay as they are; where both sides have a key, the
    // one in `input` wins.
    base.update(input);
    // A new tool object for each call means that a later call has to find earlier results in the
    // files under the workspace root or the home directory.
    return shown(tools::memory::Memory().execute(base, {.workspace = ws.root()}));
  }
  // Runs the calls in the order given, which lets a later answer depend on an earlier call. The
  // input is printed on failure, since all pairs share one source line.
  void expect(const Json& base,
              std::initializer_list<std::pair<const char*, const char*>> calls) const {
    for (const auto& [input, answer] : calls) EXPECT_EQ(call(base, json(input)), answer) << input;
  }

  const Json notes = {{"scope", "session"}};
  const Json store = {{"scope", "project_context"}};
  // The topic also names the file. " Über / EU!" is trimmed and lowercased, the three characters "
  // / " turn into three underscores and the "!" leaves nothing, which gives `über___eu`.
  const Json research = {{"scope", "session"}, {"format", "research"}, {"topic", " Über / EU!"}};
  TempWorkspace ws;
};

// The limit is 51,200 bytes inclusive. A write replaces the whole text, so the short "kept" text
// follows the full-size one without any remains of it, and `save` and `get` act as `write` and
// `read`.
TEST_F(Memory, FilesAreReplacedWholeWithinTheirLimit) {
  for (const std::string scope : {"user", "project"}) {
    const Json in = {{"scope", scope}};
    EXPECT_EQ(call(in, {{"action", "read"}}), "No " + scope + " memory saved yet.");
    EXPECT_THAT(call(in, {{"action", "write"}, {"content", std::string(51'200, 'x')}}),
                StartsWith("Saved"));
    EXPECT_THAT(call(in, {{"action", "save"}, {"content", "\nkept\n"}}),
                EndsWith("/.velmar/memory.md"));
    // One byte over the limit is refused before the stored text is touched: the read below still
    // finds the text saved before, with its outer line breaks.
    EXPECT_THAT(call(in, {{"action", "write"}, {"content", std::string(51'201, 'x')}}),
                StartsWith("! Content too large: 51201 bytes"));
    EXPECT_EQ(call(in, {{"action", "get"}}), "\nkept\n");
  }
  // The missing action is reported even though the scope "team" is unknown, so the action is
  // checked first.
  expect(Json::object(),
         {{R"({"scope": "team"})", "! Missing required parameter: action"},
          {R"({"scope": "user", "action": "write"})", "! Missing required parameter: content"},
          {R"({"scope": "user", "action": "add"})",
           "! For scope 'user', use action 'read' or 'write'."}});
}

TEST_F(Memory, NotesStayInTheirFolderAndListUnderReadableKeys) {
  // Sizes are bytes although the answers say "chars": "é" counts 2, and appending "b" adds a line
  // break and one byte, making 4. Clearing a note that is already gone is an ordinary answer,
  // while reading it is an error.
  expect(notes,
         {{R"({"action": "list"})", "No working memory notes yet."},
          {R"({"action": "add", "key": "x.md", "content": "é"})",
           "Appended 2 chars to working_memory[x.md] (total: 2 chars)"},
          {R"({"action": "append", "key": "x.md", "content": "b"})",
           "Appended 1 chars to working_memory[x.md] (total: 4 chars)"},
          {R"({"action": "list"})", R"({"count":1,"notes":[{"key":"x.md","size_bytes":4}]})"},
          {R"({"action": "get", "key": "x.md"})", "é\nb"},
          {R"({"action": "clear", "key": "x.md"})", "Cleared working_memory[x.md]"},
          {R"({"action": "clear", "key": "x.md"})", "Note 'x.md' did not exist"},
          {R"({"action": "read", "key": "x.md"})", "! No note found with key: x.md"},
          {R"({"action": "write", "key": "../up", "content": "abc"})",
           "Written 3 chars to working_memory[../up]"}});
  // The key `../up` loses its dots and slash to underscores, so the note lands inside the folder
  // instead of one level above. The answer still shows the key as it was given.
  EXPECT_EQ(ws.read(".velmar/tmp/working_memory/__up.md"), "abc");
  EXPECT_THAT(call(notes, json(R"({"action": "write", "key": "a\u0000b", "content": ""})")),
              StartsWith("! Failed to write: "));
}

TEST_F(Memory, AnAppendToANoteTooLargeToReadLosesNothingOfIt) {
  const auto note = ws.write(".velmar/tmp/working_memory/big.md", "start");
  // 16 MiB plus 1024 bytes, or 16,778,240. The file is first stretched to four bytes less, so that
  // the word "last" fills it up to exactly this size and marks its end.
  constexpr auto SIZE = (std::uintmax_t{16} << 20) + 1024;
  fs::resize_file(note, SIZE - 4);
  {
    // The inner block closes the stream, and so flushes it, before the tool opens the note.
    std::ofstream end(note, std::ios::app);
    end << "last";
  }
  EXPECT_THAT(call(notes, {{"action", "append"}, {"key", "big"}, {"content", "x"}}),
              AllOf(StartsWith("! Failed to read: "), HasSubstr("larger than")));
  // The size and the final bytes together show that the refused append neither cut the note nor
  // added to it.
  EXPECT_EQ(fs::file_size(note), SIZE);
  EXPECT_EQ(ws.read(note).value_or("").substr(SIZE - 4), "last");
}

TEST_F(Memory, ALinkedFolderDoesNotLeadOutOfTheWorkspace) {
  const auto victim = ws.write(ws.outside() / "working_memory/a.md", "mine");
  // The record has its required fields, so a refusal below comes from where the file lies and not
  // from its content.
  ws.write(
      ws.outside() / "research_notes/über___eu.json",
      R"({"findings": [{"fact": "mine", "confidence": "high", "added_at": "2024-01-01T00:00:00Z"}]})");
  // The link replaces the parent of both folders, so the paths for notes and for research lead to
  // files that really exist outside.
  ws.link(".velmar/tmp", ws.outside());
  // Reading and listing are refused as well as changing: following the link would already reveal
  // what lies outside.
  for (const auto* action : {"write", "append", "clear", "read", "list"}) {
    EXPECT_THAT(call(notes, {{"action", action}, {"key", "a"}, {"content", "x"}}),
                AllOf(StartsWith("! "), HasSubstr("outside workspace")))
        << action;
  }
  // `add` reports a failure to read because it loads the existing findings before it writes.
  for (const auto* action : {"get", "summary", "add"}) {
    EXPECT_THAT(call(research, {{"action", action}, {"fact", "f"}}),
                AllOf(StartsWith("! Failed to read notes: "), HasSubstr("outside workspace")))
        << action;
  }
  EXPECT_EQ(ws.read(victim), "mine");
}

// The link's target lies inside the workspace, so a check that paths stay within the workspace
// would let it pass. The link itself has to be refused.
TEST_F(Memory, AFolderLinkedWithinTheWorkspaceLeadsNoWriteOrRemovalToTheUsersFiles) {
  // Commands write `.velmar/` directly: one swapped the notes' folder for a link to the user's.
  ws.write("docs/README.md", "the user's");
  ws.write("docs/plan.md", "the user's");
  fs::create_directories(ws.root() / ".velmar/tmp");
  // A relative target is resolved from the link's own folder, `.velmar/tmp`, so two steps up reach
  // the workspace root and then `docs`.
  fs::create_symlink("../../docs", ws.root() / ".velmar/tmp/working_memory");
  // The keys become `README.md` and `plan.md`, both of which exist behind the link. Following it
  // would overwrite, extend or delete them, depending on the action.
  for (const auto* action : {"write", "append", "clear"}) {
    EXPECT_THAT(call(notes, {{"action", action}, {"key", "README"}, {"content", "x"}}),
                StartsWith("! "))
        << action;
    EXPECT_THAT(call(notes, {{"action", action}, {"key", "plan"}, {"content", "x"}}),
                StartsWith("! "))
        << action;
  }
  EXPECT_EQ(ws.read("docs/README.md"), "the user's");
  EXPECT_EQ(ws.read("docs/plan.md"), "the user's");
}

TEST_F(Memory, AMemoryFileLinkedOutOfTheWorkspaceIsNotRead) {
  ws.write(ws.outside() / "secret.md", "secret");
  ws.write(ws.outside() / "secret.json", R"({"k": "secret"})");
  ws.link(".velmar/memory.md", ws.outside() / "secret.md");
  // The target is valid JSON, so the store would load and then be saved with the new key if the
  // link were followed. The refusal comes at the read, before there is anything to save.
  ws.link(".velmar/context.json", ws.outside() / "secret.json");
  EXPECT_THAT(call({{"scope", "project"}}, {{"action", "read"}}),
              AllOf(StartsWith("! Failed to read memory: "), HasSubstr("outside workspace")));
  EXPECT_THAT(call(store, {{"action", "set_key"}, {"key", "k"}, {"value", "v"}}),
              AllOf(StartsWith("! Failed to read context: "), HasSubstr("outside workspace")));
  EXPECT_EQ(ws.read(ws.outside() / "secret.json"), R"({"k": "secret"})");
}

// Commands may write ~/.velmar, so a link there is theirs: the user's memory is not read through
// it, and a write replaces it, never landing where it points.
TEST_F(Memory, TheUsersMemoryNeitherReadsNorWritesThroughALinkAtItsName) {
  // User memory lives under the home directory, not under the workspace root that the other scopes
  // use.
  const auto file = base::home_dir().value() / ".velmar/memory.md";
  ws.write(ws.outside() / "bashrc", "mine");
  ASSERT_THAT(base::create_dirs(file.parent_path()), Succeeds());
  // The name must be free before a link can be made there; a file may remain from an earlier test.
  fs::remove(file);
  ws.link(file, ws.outside() / "bashrc");
  EXPECT_THAT(call({{"scope", "user"}}, {{"action", "read"}}),
              StartsWith("! Failed to read memory: "));
  EXPECT_THAT(call({{"scope", "user"}}, {{"action", "write"}, {"content", "notes"}}),
              StartsWith("Saved user memory"));
  EXPECT_EQ(ws.read(ws.outside() / "bashrc"), "mine");
  // Looks at the name itself: the write has put a regular file where the link was, which is why
  // the link's old target still reads "mine".
  EXPECT_TRUE(base::link_info(file)->is_file());
  EXPECT_EQ(ws.read(file), "notes");
  // Leaves no user memory behind, because the test of the size limit begins by expecting none.
  fs::remove(file);
}

// Dots separate nested objects and blanks around a key are dropped. Dots do not index arrays, so
// `z.0` is not found while `z` holds a list, and a null value counts as missing. Deleting `a.b.c`
// also removes the emptied `a.b` and `a`, which is why the file ends as `{}`.
TEST_F(Memory, DottedKeysAreSetListedAndPruned) {
  expect(
      store,
      {{R"({"action": "set_key", "key": " a.b.c ", "value": "say \"hi\""})",
        R"(Set a.b.c = "say \"hi\"")"},
       {R"({"action": "set_key", "key": "z", "value": [1, 2.0]})", "Set z = [1,2.0]"},
       {R"({"action": "list_keys"})", "Project context:\n- a.b.c: \"say \"hi\"\"\n- z: [1,2.0]\n"},
       {R"({"action": "get_key", "key": "z"})", "[\n  1,\n  2.0\n]"},
       {R"({"action": "get_key", "key": "z.0"})", "! Key 'z.0' not found"},
       {R"({"action": "set_key", "key": "z.x", "value": 0})", "! Cannot set key on non-object"},
       {R"({"action": "set_key", "key": "z.x.y", "value": 0})",
        "! Cannot traverse into non-object at 'x'"},
       {R"({"action": "set_key", "key": "n", "value": null})",
        "! Missing required parameter: value"},
       {R"({"action": "delete_key", "key": "a.x"})", "! Key 'a.x' not found"},
       {R"({"action": "delete_key", "key": "a.b.c"})", "Deleted key 'a.b.c'"},
       {R"({"action": "delete_key", "key": "z"})", "Deleted key 'z'"}});
  // 126 dots separate 127 key parts; with the three arrays of the value, the store would become
  // 130 levels deep. The second key goes far beyond that, and neither may leave a trace in the
  // file.
  for (const std::size_t depth : {126, 100'000}) {
    EXPECT_THAT(
        call(store,
             {{"action", "set_key"}, {"key", std::string(depth, '.')}, {"value", json("[[[1]]]")}}),
        StartsWith("! "));
  }
  EXPECT_EQ(ws.read(".velmar/context.json"), "{}");
}

// Facts match regardless of case and outer blanks. The same value and source address make a
// duplicate, which is not counted. The 7 is a number and not a string, and is not taken as a
// value: that finding only confirms, and the contradiction lists just 2.1 and 2.3. Confidence
// defaults to medium, hence 3 medium and 1 low. One fact can appear as both confirmed and
// contradicted.
TEST_F(Memory, FindingsAreConfirmedAndContradicted) {
  expect(
      research,
      {{R"({"action": "add", "fact": "GDP", "value": "2.1", "unit": "%", "source_name": "A", "source_url": "u", "date": "2024"})",
        "Added. Total findings for 'über___eu': 1"},
       {R"({"action": "add", "fact": " gdp ", "value": "2.1", "source_url": "u"})",
        "Finding already exists (duplicate skipped)."},
       {R"({"action": "add", "fact": "gdp", "value": 7, "source_name": "B"})",
        "Added (CONFIRMED -- same fact from additional source). Total findings for 'über___eu': 2"},
       {R"({"action": "add", "fact": "gdp", "value": "2.3", "confidence": "low"})",
        "Added (CONTRADICTION detected -- different value from existing finding). Total findings "
        "for 'über___eu': 3"},
       {R"({"action": "add", "fact": "Rain"})", "Added. Total findings for 'über___eu': 4"},
       {R"({"action": "summary"})",
        "## Research Summary: über___eu\n\nTotal: 4 findings across 2 unique facts\nConfidence: 0 "
        "high, 3 medium, 1 low\n\n### Confirmed (multiple sources)\n- GDP: 2.1 % [A, B]\n\n### "
        "Contradictions\n- gdp: 2.1 vs 2.3\n\n### Single-source (needs verification)\n- Rain [no "
        "source]\n\n"},
       {R"({"action": "contradictions"})",
        "## Contradictions in 'über___eu'\n\n### gdp\n- 2.1 % (A) [2024] -- medium\n- 2.3  -- "
        "low\n\n"}});
  EXPECT_THAT(call(research, {{"action", "get"}}),
              HasSubstr("4 findings:\n\n1. **GDP**: 2.1 %\n   Source: A (u)\n   Date: 2024\n   "
                        "Confidence: medium\n\n2. "));
  // A value that was not given is stored as null instead of being left out, and the file is
  // indented by two spaces.
  EXPECT_THAT(*ws.read(".velmar/tmp/research_notes/über___eu.json"),
              AllOf(HasSubstr("\"fact\": \"Rain\",\n      \"value\": null,"),
                    EndsWith("Z\"\n    }\n  ]\n}")));
}

// A change has to load the old content first. If damaged content were taken as empty there, the
// next save would wipe out what could still be repaired by hand.
TEST_F(Memory, ADamagedFileIsReportedAndNeverOverwritten) {
  const std::tuple<Json, const char*, const char*, const char*, const char*> cases[] = {
      {notes, "append", "tmp/working_memory/k.md", "\xff", "! Failed to read: "},
      {store, "set_key", "context.json", "{\"a\": 1,", "! Failed to read context: "},
      {research, "add", "tmp/research_notes/über___eu.json", R"({"findings": [{"fact": "f"}]})",
       "! Failed to read notes: missing field"},
      {{{"scope", "project"}}, "read", "memory.md", "\xff", "! Failed to read memory: "}};
  for (const auto& [scope, action, name, bytes, error] : cases) {
    const auto file = ws.write(fs::path(".velmar") / name, bytes);
    // One input serves all cases: it carries the parameters that any of the actions may need.
    EXPECT_THAT(
        call(scope,
             {{"action", action}, {"key", "k"}, {"content", "c"}, {"value", "v"}, {"fact", "f"}}),
        StartsWith(error));
    EXPECT_EQ(ws.read(file), bytes);
  }
  // Listing and getting treat the unparsable file as empty, unlike the changes above, since they
  // write nothing back.
  EXPECT_EQ(call(store, {{"action", "list_keys"}}), "No project context entries.");
  EXPECT_EQ(call(research, {{"action", "get"}}), "No findings for topic 'über___eu'.");
}

TEST_F(Memory, AStoreOrTopicTooLargeToParseIsRefusedInLittleMemory) {
  // Many times its size in memory when parsed, as a command could leave it.
  std::string crafted = R"({"findings":[)";
  while (crafted.size() < (16 << 20)) crafted += "{},";
  // The last element has no comma, which keeps the whole text valid JSON.
  crafted += "{}]}";
  const std::tuple<Json, const char*, const char*, const char*> cases[] = {
      {store, "set_key", "context.json", "! Failed to read context: "},
      {store, "get_key", "context.json", "! Key 'k' not found"},
      {research, "add", "tmp/research_notes/über___eu.json", "! Failed to read notes: "},
      {research, "get", "tmp/research_notes/über___eu.json", "! Failed to read notes: "}};
  for (const auto& [scope, action, name, answer] : cases) {
    const auto file = ws.write(fs::path(".velmar") / name, crafted);
    const auto input = Json{{"action", action}, {"key", "k"}, {"value", "v"}, {"fact", "f"}};
    // The child gets 64 MiB, four times the size of the file: room for its text, but not for the
    // parsed objects. The size must therefore be checked before parsing.
    EXPECT_THAT(in_small_child([&] { return call(scope, input); }, 64 << 20), StartsWith(answer))
        << action;
    EXPECT_EQ(ws.read(file), crafted);
  }
}

TEST_F(Memory, NoChangeMakesAStoreOrTopicTooLargeToRead) {
  // At 1,048,576 bytes the text is four times the store's limit. It equals the topic's limit
  // exactly, so the JSON around the fact is what takes the topic over.
  const std::string large(1 << 20, 'x');
  // The start of an answer, which may be huge.
  const auto start = [](const std::string& answer) { return answer.substr(0, 100); };
  // The expected message is shorter than the 100 characters kept, so the comparison still covers
  // the whole answer.
  EXPECT_EQ(start(call(store, {{"action", "set_key"}, {"key", "k"}, {"value", large}})),
            "! Failed to save context: the store would be larger than 262144 bytes");
  EXPECT_EQ(start(call(research, {{"action", "add"}, {"fact", large}})),
            "! Failed to write notes: the topic would hold more than 1048576 bytes");
  // The refused changes have left nothing behind, not even a partly written entry.
  EXPECT_EQ(start(call(store, {{"action", "list_keys"}})), "No project context entries.");
  EXPECT_EQ(start(call(research, {{"action", "get"}})), "No findings for topic 'über___eu'.");
}

// All three changes read, modify and write back a file. Two writers starting from the same old
// content would lose one entry, and the totals at the end would fall below 70.
TEST_F(Memory, WritersAtOnceLoseNothing) {
  constexpr std::size_t WRITES = 70;
  base::parallel_for(WRITES, 7, [&](std::size_t i) {
    const auto name = std::to_string(i);
    call(notes, {{"action", "append"}, {"key", "log"}, {"content", name}});
    call(store, {{"action", "set_key"}, {"key", name}, {"value", i}});
    call(research, {{"action", "add"}, {"fact", name}});
    // This call's own append is finished, so the note must be there; a count above 1 would mean
    // that a file used during another write is listed as a note.
    EXPECT_THAT(call(notes, {{"action", "list"}}), StartsWith(R"({"count":1,)"));
  });
  EXPECT_EQ(base::lines(*ws.read(".velmar/tmp/working_memory/log.md")).size(), WRITES);
  EXPECT_THAT(json(*ws.read(".velmar/context.json")), SizeIs(WRITES));
  EXPECT_THAT(call(research, {{"action", "get"}}), HasSubstr("70 findings"));
}

TEST(RequestContext, SendsTheStoredConversationWithTheQuery) {
  ScriptedModel backend;
  // Session "s" must be the one that receives the message below, or the history would stay empty.
  tools::ToolContext context{
      .session_id = "s", .proxy_url = backend.url(), .app_state = state::make_shared_state("")};
  // Captures the context by reference, so each call sees the token and the message added since the
  // last one.
  const auto ask = [&] {
    return shown(tools::request_context::RequestContext().execute({{"query", " price "}}, context));
  };
  // The address is already set; without a token the proxy still counts as not configured.
  EXPECT_EQ(ask(), "! Proxy not configured");
  context.auth_token = "t";
  EXPECT_EQ(ask(), "! No conversation history available");
  context.app_state->lock()->session_manager.add_user_message("s", "It is 5.");
  // Nothing is scripted for this path yet, so the backend answers 404 and the tool passes the
  // status on.
  EXPECT_EQ(ask(), "! Context search failed: search-context returned 404 Not Found");
  backend.always("/api/search-context", {{"fragments", "5"}});
  EXPECT_EQ(ask(), "5");
  // The query is sent without its outer blanks, together with the stored message and its role.
  EXPECT_EQ(backend.requests("/api/search-context").back().body,
            R"({"messages":[{"content":"It is 5.","role":"user"}],"query":"price"})");
}

}  // namespace
