/*
 * Lays out state files in a temporary workspace and home folder, builds the dynamic part of the
 * prompt from them and checks the resulting text. The tests cover the order and wording of the
 * sections, the bound that applies to each source, links that lead outside, and files far larger
 * than memory should hold. Those last builds run in a child process with little memory, which
 * returns the text. Two shorter tests check the cutting of text to a budget and the reasoning
 * prompt.
 */
#include "agent/prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/matchers.h"
#include "support/processes.h"
#include "support/temp_workspace.h"
#include "workspace/project_context.h"

namespace velmar_desktop::agent::prompt {
namespace {

using namespace std::chrono_literals;
using namespace support;

TEST(DynamicPrompt, ShowsEverySectionInOrder) {
  const TempWorkspace ws;
  // The session file is found by the id passed below, and its CRLF comes out as a plain line end.
  ws.write(".velmar/sessions/abcdefgh.md", "[user] hi\r\n");
  // The 4000 characters before the line break fill the budget, so that line is dropped whole and
  // "likes tea" remains.
  ws.write(*base::home_dir() / ".velmar/memory.md", std::string(4000, 'x') + "\nlikes tea");
  // A file of nothing but white space counts as empty: the expected text has no project memory
  // section.
  ws.write(".velmar/memory.md", " \n");
  // Notes are listed newest first. The age puts this one after new.md, whatever order the folder
  // is read in.
  ws.set_age(ws.write(".velmar/tmp/working_memory/old.md", "first"), 1h);
  ws.write(".velmar/tmp/working_memory/new.md", "\n second");
  // Nested keys are joined with dots and sorted, an empty object stays {}, and the quotes inside a
  // string are shown without backslashes.
  ws.write(".velmar/context.json", R"({"c":"a \"b\"","a":{"b":1,"e":{}}})");

  const auto text = build_dynamic_context(ws.root().string(), {"mail"}, true, "pdf", "abcdefgh");
  EXPECT_THAT(text, testing::StartsWith(R"(<conversation_history>
[user] hi
</conversation_history>

<user_memory>
likes tea
</user_memory>
<working_memory>
Available notes (use memory tool to read full content):
- new:  second
- old: first

Full content (most recent):

### new

 second

### old
first
</working_memory>


You have persistent memory. Current content is shown above. Use memory to update.

<connected_services>
You have connector tools for: mail. Use them directly by name.
Call list_available_connectors to discover additional services.
</connected_services>
<project_context>
a.b: 1
a.e: {}
c: "a "b""
</project_context>
Use the above project context to inform your responses.

Workspace: /)"));
  // The date, time and zone depend on the machine, so this part is matched by pattern.
  EXPECT_THAT(text,
              testing::ContainsRegex("UTC[+-]..:..\\)\nMode: READ-ONLY .*\nOutput format: PDF"));
}

TEST(DynamicPrompt, PrunesOnlyDocumentsThatAreGoneFromAnOldOverview) {
  const TempWorkspace ws;
  ws.write("sub/here.docx", "");
  const auto* full = "2 documents\n### gone.docx\nlost\n### here.docx\nkept\n";
  const auto overview = ws.write(".velmar/workspace_documents.md", full);

  // The overview has just been written and is too young to be pruned, so this first build must
  // leave it alone.
  build_dynamic_context(ws.root().string(), {}, false, {}, {});
  EXPECT_EQ(ws.read(overview), full);
  ws.set_age(overview, 11min);
  build_dynamic_context(ws.root().string(), {}, false, {}, {});
  // At 11 minutes old it is pruned. here.docx lies in a subfolder and still counts as present. The
  // heading's "2 documents" is not counted again.
  EXPECT_EQ(ws.read(overview), "2 documents\n### here.docx\nkept");
}

TEST(DynamicPrompt, ShowsNothingThatALinkBringsInFromOutside) {
  const TempWorkspace ws;
  ws.write(ws.outside() / "notes/stolen.md", "secret");
  ws.write(ws.outside() / "file.md", "secret");
  // A real note next to the planted one: it shows that the section was built, so the missing
  // "secret" is not owed to the whole section being absent.
  ws.write(".velmar/tmp/working_memory/own.md", "mine");
  ws.link(".velmar/tmp/working_memory/planted.md", ws.outside() / "file.md");
  ws.link(".velmar/memory.md", ws.outside() / "file.md");
  ws.link(".velmar/workspace_context.md", ws.outside() / "file.md");
  ws.link(".velmar/context.json", ws.outside() / "file.md");
  // Here the folder itself is the link, and the session id "stolen" names a real file behind it.
  ws.link(".velmar/sessions", ws.outside() / "notes");

  const auto text = build_dynamic_context(ws.root().string(), {}, false, {}, "stolen");
  EXPECT_THAT(text, testing::HasSubstr("mine"));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("secret")));

  fs::remove_all(ws.root() / ".velmar/tmp/working_memory");
  ws.link(".velmar/tmp/working_memory", ws.outside() / "notes");
  EXPECT_THAT(build_dynamic_context(ws.root().string(), {}, false, {}, {}),
              testing::Not(testing::HasSubstr("secret")));
}

TEST(DynamicPrompt, ShowsTheStartAndEndOfManyHugeNotesInLittleMemory) {
  const TempWorkspace ws;
  // As a command can leave them: each 64 GiB that take nothing, with a line at either end.
  constexpr int NOTES = 40;
  for (int i = 0; i < NOTES; ++i) {
    const auto note = ws.write(fmt::format(".velmar/tmp/working_memory/n{}.md", i),
                               fmt::format("\nsummary {}\n", i));
    const auto end = fmt::format("\nlast words {}", i);
    const int file = ::open(note.c_str(), O_WRONLY);
    // Writing at an offset of 64 GiB leaves a hole between the two lines, so each note has a
    // summary at its start and its last words at its end, with nothing stored between.
    ASSERT_EQ(::pwrite(file, end.data(), end.size(), off_t{64} << 30),
              static_cast<ssize_t>(end.size()));
    ::close(file);
  }

  const auto text =
      in_small_child([&] { return build_dynamic_context(ws.root().string(), {}, false, {}, {}); });
  for (int i = 0; i < NOTES; ++i) {
    EXPECT_THAT(text, testing::HasSubstr(fmt::format("- n{0}: summary {0}\n", i)));
    // The end begins with a line break, so the shown part starts cleanly at "last words" and none
    // of the hole appears.
    EXPECT_THAT(text, testing::HasSubstr(fmt::format("\n### n{0}\nlast words {0}\n", i)));
  }
}

TEST(DynamicPrompt, ListsAGreatManyNotesInLittleMemory) {
  const TempWorkspace ws;
  // A command can leave a great many notes, each larger than the part that the listing reads.
  constexpr int NOTES = 36'000;
  const auto folder = ws.root() / ".velmar/tmp/working_memory";
  // open() creates files but no folders, so the whole path has to exist first.
  fs::create_directories(folder);
  for (int i = 0; i < NOTES; ++i) {
    const int file = ::open((folder / fmt::format("n{}.md", i)).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(file, 20 << 10), 0);
    ::close(file);
  }

  const auto text =
      in_small_child([&] { return build_dynamic_context(ws.root().string(), {}, false, {}, {}); });
  ASSERT_THAT(text, testing::StartsWith("<working_memory>\n")) << text.substr(0, 100);
  // The first, middle and last note written stand for the rest; a listing cut short would miss at
  // least one.
  for (const int i : {0, NOTES / 2, NOTES - 1})
    EXPECT_THAT(text, testing::HasSubstr(fmt::format("\n- n{}: ", i))) << i;
}

/// A sparse file of 64 GiB, as a command can leave one, with `end` as its last bytes.
fs::path sparse_with_end(const TempWorkspace& ws, const fs::path& path, std::string_view end) {
  const auto file = ws.write(path, "oldest\n");
  const int descriptor = ::open(file.c_str(), O_WRONLY);
  // The old first line stays at the start of the file. It must not show up in the prompt, which
  // takes the newest part from the end.
  EXPECT_EQ(::pwrite(descriptor, end.data(), end.size(), off_t{64} << 30),
            static_cast<ssize_t>(end.size()));
  ::close(descriptor);
  return file;
}

/// Many times its size in memory when parsed.
std::string crafted_json(std::size_t bytes) {
  std::string text = R"({"a":[)";
  while (text.size() < bytes) text += "{},";
  // The closing {} follows the last comma, which keeps the text valid JSON a few bytes over the
  // size asked for.
  return text + "{}]}";
}

TEST(DynamicPrompt, ReadsHugeStateFilesInLittleMemoryAndTime) {
  const TempWorkspace ws;
  sparse_with_end(ws, *base::home_dir() / ".velmar/memory.md", "\nuser's newest");
  sparse_with_end(ws, ".velmar/memory.md", "\nproject's newest");
  sparse_with_end(ws, ".velmar/workspace_context.md", "\ncontext's newest");
  // Beyond the bound for a project context, so its section is left out altogether rather than cut.
  ws.write(".velmar/context.json", crafted_json(16 << 20));
  // Each heading names a document that is not there, which a pruning seeks in the workspace.
  std::string overview;
  for (int i = 0; overview.size() < (16 << 20); ++i) overview += fmt::format("### d{}.docx\n", i);
  const auto documents = ws.write(".velmar/workspace_documents.md", overview);
  ws.set_age(documents, 11min);

  const auto text = in_small_child(
      [&] { return build_dynamic_context(ws.root().string(), {}, false, {}, {}); }, 128 << 20);
  EXPECT_THAT(text, testing::StartsWith("<user_memory>\nuser's newest\n</user_memory>\n"
                                        "<project_memory>\nproject's newest\n</project_memory>\n"
                                        "<workspace_context>\ncontext's newest\n"
                                        "</workspace_context>\n<workspace_documents>\n"))
      << text.substr(0, 200);
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("<project_context>")));
  // None of the documents exist and the file is old enough to be pruned, yet it stays as it was
  // because of its size.
  EXPECT_EQ(ws.read(documents), overview);
}

TEST(DynamicPrompt, ShowsAProjectContextUpToItsBound) {
  const TempWorkspace ws;
  const auto store = [](std::size_t bytes) {
    // The frame {"k":""} takes 8 bytes, so the value is 8 shorter than the size asked for. Doubled
    // braces print as single ones.
    return fmt::format(R"({{"k":"{}"}})", std::string(bytes - 8, 'v'));
  };
  ws.write(".velmar/context.json", store(tools::project_context::MAX_STORE_BYTES));
  EXPECT_THAT(build_dynamic_context(ws.root().string(), {}, false, {}, {}),
              testing::HasSubstr("<project_context>\nk: \"vvv"));
  // One byte more than the bound is enough to lose the section.
  ws.write(".velmar/context.json", store(tools::project_context::MAX_STORE_BYTES + 1));
  EXPECT_THAT(build_dynamic_context(ws.root().string(), {}, false, {}, {}),
              testing::Not(testing::HasSubstr("<project_context>")));
}

TEST(DynamicPrompt, KeepsTheNewestPartOfEachSourceWithinItsBound) {
  const TempWorkspace ws;
  std::string log;
  for (int i = 1; i <= 100; ++i) log += fmt::format("line {}\n", i);
  ws.write(".velmar/sessions/s1.md", log);
  ws.write(".velmar/sessions/blank.md", " \n\n \n");
  ws.write(".velmar/memory.md", std::string(8000, 'm') + "\nnewest");
  // Both endings are taken off, so the note is listed as "a". Its summary skips the blank lines
  // and stops after 100 of the 150 characters.
  ws.write(".velmar/tmp/working_memory/a.md.md", "\n\n" + std::string(150, 'n'));
  ws.write(".velmar/tmp/working_memory/b.txt", "not a note");

  const auto text = build_dynamic_context(ws.root().string(), {}, false, {}, "s1");
  EXPECT_THAT(text, testing::StartsWith("<conversation_history>\nline 41\n"));
  EXPECT_THAT(text, testing::HasSubstr("line 100\n</conversation_history>\n\n<project_memory>\n"
                                       "newest\n</project_memory>\n"));
  EXPECT_THAT(text, testing::HasSubstr("- a: " + std::string(100, 'n') + "\n\nFull content"));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("b.txt")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("Output format")));

  EXPECT_THAT(build_dynamic_context(ws.root().string(), {}, false, {}, "blank"),
              testing::Not(testing::HasSubstr("conversation_history")));
  EXPECT_THAT(build_dynamic_context(ws.root().string(), {}, false, {}, std::nullopt),
              testing::Not(testing::HasSubstr("conversation_history")));
}

TEST(DynamicPrompt, AsksForTheRequestedFormatByItsExactName) {
  const TempWorkspace ws;
  // The names are matched exactly: "DOCX" in capitals is not "docx" and gets the markdown wording.
  const std::pair<const char*, const char*> cases[] = {
      {"docx", "Output format: DOCX requested. Use doc_create for the final document."},
      {"xlsx", "Output format: XLSX requested. Use sheet_create for the final spreadsheet."},
      {"pdf", "Output format: PDF requested. Use python fpdf2 for the final document."},
      {"DOCX",
       "Output format: markdown. Wrap your document in <file path=\"...\" format=\"md\"> "
       "tags. Do NOT call doc_create -- use <file> tags instead."}};
  for (const auto& [format, line] : cases) {
    EXPECT_THAT(build_dynamic_context(ws.root().string(), {}, false, format, {}),
                testing::EndsWith(fmt::format("\nMode: read-write\n{}", line)));
  }
}

TEST(DynamicPrompt, GivesTheOffsetAloneWhenTheZoneHasNoName) {
  const TempWorkspace ws;
  const char* before = std::getenv("TZ");
  // Copied because setenv() may invalidate the pointer that getenv() returned.
  const std::string saved = before != nullptr ? before : "";
  // In this notation the sign is turned round: "XYZ-1" lies one hour ahead of UTC and is shown as
  // UTC+01:00.
  setenv("TZ", "XYZ-1", 1);
  tzset();
  const auto text = build_dynamic_context(ws.root().string(), {}, false, {}, {});
  // A variable that was unset must be unset again; setting it to an empty string would be another
  // setting.
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_THAT(text,
              testing::ContainsRegex(
                  "\nDate: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} \\(UTC\\+01:00\\)\n"));
}

TEST(CapContent, KeepsTheEndFromALineStartAndSplitsNoCharacter) {
  // With "ab\ncd" and a budget of 4, the last four bytes are "b\ncd"; the broken line goes and
  // "cd" is left. Without a line break the cut stands, as in "def". Three bytes of two é would
  // begin inside the first, so one é remains.
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"abc", 3, "abc"},
      {"ab\ncd", 4, "cd"},
      {"ab\ncd", 3, "cd"},
      {"abcdef", 3, "def"},
      {"a\n\u00e9", 2, "\u00e9"},
      {"\u00e9\u00e9", 3, "\u00e9"},
      {"x\n", 1, ""},
      {"ab\n", 0, ""},
  };
  for (const auto& [text, budget, expected] : cases) {
    EXPECT_EQ(cap_content(text, budget), expected) << text << " " << budget;
  }
}

TEST(ReasoningPrompt, EndsWithItsContext) {
  // The time is matched by its length of 16 characters alone, as it changes with each run. The
  // trailing $ makes the log the last thing in the prompt.
  EXPECT_THAT(step_prompts::reasoning_prompt("/my files", "log"),
              testing::ContainsRegex("\n\n## Context\n- Workspace: /my files\n- Current time: "
                                     ".{16}\n\n## Previous conversation in this session\nlog\n$"));
}

}  // namespace
}  // namespace velmar_desktop::agent::prompt
