/*
 * Runs the workspace search tool, and two neighbouring file tools, on a small temporary workspace
 * and checks the text that a caller gets back. SetUp plants a note and three documents; run()
 * hands JSON input to a tool and folds its result into one string, which the tests compare with a
 * matcher. Tests that call start_and_scan() first see search by meaning, the others what is left
 * without an index. Much of the checking is in tables of input and expected text, run in one loop.
 */
#include "tools/search/workspace_search.h"

#include "documents/cache/doc_cache.h"
#include "search/indexed_workspace.h"
#include "support/matchers.h"
#include "tools/files/file_read.h"
#include "tools/files/file_write.h"

namespace velmar_desktop::tools::workspace_search {
namespace {

using namespace support;
using namespace testing;

class SearchTool : public IndexedWorkspace {
 protected:
  // The names carry the edge cases: an upper-case extension, a document in a folder named build,
  // and leases2, which begins like leases, so a filter that compared bare prefixes would let its
  // document through.
  void SetUp() override {
    ws.write("notes.md", "only revenue here\n");
    write_document("build/REPORT.DOCX", "Quarterly revenue rose");
    write_document("leases/a.docx", "The tenant pays rent");
    write_document("leases2/b.docx", "The landlord keeps revenue");
    ws.link(ws.outside() / "door", ws.root());
  }

  /// The workspace is reached through a link. A failure begins with "!".
  template <class T = WorkspaceSearch>
  std::string run(std::string_view input) {
    // Each call makes a new doc cache, so text that survives from one run to the next must have
    // come from disk.
    const auto result = T().execute(json(input), {.workspace = ws.outside() / "door",
                                                  .doc_cache = doc_cache::new_doc_cache(),
                                                  .search_engine = engine});
    return (result.is_error ? "!" : "") + result.content;
  }
};

TEST_F(SearchTool, RoutesWithoutAnIndex) {
  // For "quarterly revenue" the note is found by one of its two words, yet the document count
  // stays at 1 although leases2/b.docx has "revenue" too. With path "leases" that same document
  // must stay out. A lone "[" is no valid pattern, so text mode must report an error.
  const std::pair<const char*, Matcher<std::string>> cases[] = {
      {R"({"query": " "})", "!Missing required parameter: query"},
      {R"({"query": "a", "mode": "keyword", "scope": "file"})",
       "!scope=file requires a 'path' parameter"},
      {R"({"query": "a", "mode": "semantic"})", StartsWith("!Semantic search not available.")},
      {R"({"query": "quarterly revenue"})",
       AllOf(HasSubstr("only revenue here"),
             ContainsRegex("\n\n--- Document matches \\(1\\) ---\nbuild/REPORT.DOCX:.:Quarterly "
                           "revenue rose$"))},
      {R"({"query": "quarterly", "case_sensitive": true})", Not(HasSubstr("Document matches"))},
      {R"({"query": "revenue", "path": "leases"})", Not(HasSubstr("Document matches"))},
      {R"({"query": "[", "mode": "text"})", StartsWith("!")},
      {R"({"query": "rent", "scope": "file", "path": "leases/a.docx"})", HasSubstr("### Match 1")},
      {R"({"query": "rent", "mode": "keyword", "paths": ["leases/a.docx"]})",
       StartsWith("## Corpus Search")},
  };
  for (const auto& [input, expected] : cases) EXPECT_THAT(run(input), expected) << input;
}

// Calls the tool directly because run() fixes the workspace. The document's line must start with
// report.docx, so paths are relative to the workspace and do not repeat "target".
TEST_F(SearchTool, SearchesAWorkspaceWhoseOwnNameIsSkipped) {
  ws.write("target/notes.txt", "quarterly figures\n");
  write_document("target/report.docx", "Quarterly revenue rose");
  const auto result = WorkspaceSearch().execute(
      json(R"({"query": "quarterly", "mode": "text"})"),
      {.workspace = ws.root() / "target", .doc_cache = doc_cache::new_doc_cache()});
  EXPECT_THAT(result.content, AllOf(HasSubstr("notes.txt:1:quarterly figures"),
                                    HasSubstr("--- Document matches (1) ---\nreport.docx:")));
}

TEST_F(SearchTool, SearchesByMeaningInAFileAFolderOrEverywhere) {
  start_and_scan();
  const auto one =
      StartsWith("Found 1 matching passages:\n\n1. [leases/a.docx] > Terms (score: 0.");
  // The limit 18446744073709551615 is the largest unsigned 64-bit number and must not wrap round.
  // "leases/" and "./leases/a.docx" must both narrow two passages to one. "ren+t" is a pattern, so
  // it gets text matches even though an index is there.
  const std::pair<const char*, Matcher<std::string>> cases[] = {
      {R"({"query": "rent"})", StartsWith("Found 2 ")},
      {R"({"query": "rent", "path": ".", "max_results": 18446744073709551615})",
       StartsWith("Found 2 ")},
      {R"({"query": "rent", "path": "leases/"})", one},
      {R"({"query": "rent", "path": "./leases/a.docx"})", one},
      {R"({"query": "rent", "path": "notes.md"})", StartsWith("No matching passages found.")},
      {R"({"query": "rent", "path": ".."})", StartsWith("!Path traversal denied")},
      {R"({"query": "ren+t"})", HasSubstr("Document matches (1)")},
  };
  for (const auto& [input, expected] : cases) EXPECT_THAT(run(input), expected) << input;
}

TEST_F(SearchTool, CachesTextOnlyWhileTheDocumentHasTheSameTime) {
  // One alternative for each text the document or its kept copy will hold, so the same search
  // shows which of them was read.
  const auto* search = R"({"query": "tenant|cached|deposit", "path": "leases"})";
  ASSERT_THAT(run(search), HasSubstr("tenant pays"));
  const auto kept = base::list_dir(ws.root() / ".velmar/search_cache").value().at(0);
  const auto time = fs::last_write_time(kept);
  // Writing changes the file's time, so the earlier one is put back. The copy then still passes
  // for current, and "cached" in the answer proves that it was read.
  fs::last_write_time(ws.write(kept, "cached\n"), time);
  EXPECT_THAT(run(search), EndsWith("leases/a.docx:1:cached"));
  // A command may leave it huge and sparse with the same time: it is made anew, not read.
  fs::resize_file(kept, 64ULL << 30);
  fs::last_write_time(kept, time);
  EXPECT_THAT(run(search), HasSubstr("tenant pays"));
  EXPECT_LT(fs::file_size(kept), 1u << 20);
  // The new document is an hour old, older than the kept copy. It must still be read again, so a
  // test for "newer than the copy" would not do: the times have to be equal.
  ws.set_age(write_document("leases/a.docx", "An older deposit"), std::chrono::hours(1));
  EXPECT_THAT(run(search), EndsWith("An older deposit"));
}

TEST_F(SearchTool, TheIndexServesTheSmartReaderAndHearsOfOwnWrites) {
  std::string text;
  // 2000 times 22 characters gives 44,000. "money" is nowhere in them, so the passages can't have
  // been found by the word itself.
  for (int i = 0; i < 2000; ++i) text += "The tenant pays rent. ";
  write_document("long.docx", text);
  start_and_scan();
  EXPECT_THAT(run<file_read::FileRead>(R"({"path": "long.docx", "query": "money"})"),
              StartsWith("[Passages closest in meaning to 'money'"));

  app.reset();
  run<file_write::FileWrite>(R"({"path": "./new.md", "content": "x"})");
  // The write said "./new.md" through the link and the question is put with engine->root, so both
  // spellings must come down to one path for the write to count as the application's own.
  EXPECT_FALSE(engine->coordinator.should_process_external(engine->root / "new.md"));
}

}  // namespace
}  // namespace velmar_desktop::tools::workspace_search
