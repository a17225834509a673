/*
 * Checks the tools that list, search and grep a workspace, including the text cache behind the
 * search. Several tests repeat one search and read the "from cache" count, which tells whether an
 * entry was used or rebuilt, so the order of their calls matters. Others set up links, damaged
 * cache entries or patterns that explode under backtracking, and ask for a correct answer all the
 * same. Most answers are compared as exact text.
 */
#include "base/hash.h"
#include "base/text.h"
#include "fixture.h"
#include "tools/files/file_grep.h"
#include "tools/files/file_list.h"
#include "tools/files/file_search.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;
using file_grep::FileGrep;
using file_list::FileList;
using file_search::FileSearch;
using testing::HasSubstr;
using testing::StartsWith;

TEST_F(FileTools, ListsATreeOrASurvey) {
  ws.write("B.txt", std::string(1536, 'x'));
  ws.write("a (1).txt", "1\n2\n3");
  for (const auto* path : {"src/deep/hidden.c", "src/p.JPG", ".git/HEAD", ".DS_Store"}) {
    ws.write(path, "");
  }
  // The tree stops before the contents of deep, shows .git without entering it and leaves out
  // .DS_Store. Folders come first, names sort without regard to case, and a name with spaces is
  // quoted. B.txt is 1536 bytes, or 1.5 KB, which its own entry shows as 1 KB and the total as 2
  // KB.
  EXPECT_EQ(
      call<FileList>("{}"),
      "ws/\n+-- .git/\n+-- src/\n|   +-- deep/\n|   +-- p.JPG (0 B)\n+-- \"a (1).txt\" (5 B)\n"
      "+-- B.txt (1 KB)\n\n[Listed 3 files, 3 directories. Total size: 2 KB.]");
  EXPECT_EQ(call<FileList>(R"({"path":"src/deep","flat":true})"), "deep/\n  hidden.c");
  EXPECT_EQ(call<FileList>(R"({"path":"B.txt"})"),
            "B.txt (1 KB)\n\n[Listed 1 files, 0 directories. Total size: 2 KB.]");
  EXPECT_EQ(call<FileList>(R"({"path":"B.txt","flat":true})"), "B.txt (1 KB)");
  // The text "1\n2\n3" gives a count of 2, the number of its line breaks. A missing file gets an
  // entry with an error and still counts among the files surveyed.
  EXPECT_EQ(call<FileList>(R"j({"paths":["a (1).txt","none"]})j"),
            R"j({"files":[{"extension":"txt","is_binary":false,"line_count":2,"path":"a (1).txt",)j"
            R"("size_bytes":5},{"error":"outside workspace or not found","path":"none"}],)"
            R"j("summary":"2 files surveyed (0 binary, 1 text)"})j");
  // The survey goes down into deep. The picture is empty, so it can be told as binary by its name
  // alone.
  EXPECT_THAT(call<FileList>(R"({"directory":"src","detailed":true})"),
              HasSubstr("2 files surveyed (1 binary, 1 text)"));
}

TEST_F(FileTools, SearchGivesSnippetsAndCachesTexts) {
  ws.write("d/a.txt", "none\r\nääää A.B öööö a.b\r\naxb");
  ws.write("d/bad.docx", "no archive");
  ws.write("node_modules/x.txt", "a.b");
  const auto* input = R"({"query":"a.b","context_chars":2})";
  EXPECT_THAT(
      call<FileSearch>(input),
      StartsWith("Searched 1 files in workspace (0 from cache).\nFound \"a.b\" in 1 files (1 "
                 "matches):\n\n[1] d/a.txt (line 2):\n    \"...ä A.B ö...\"\n\n1 file(s) "
                 "could not be read:\n  - d/bad.docx: docx: "));
  EXPECT_THAT(call<FileSearch>(input), HasSubstr("(1 from cache)"));
  // The text stays the same and the time of change moves, which is enough to make the cache entry
  // stale.
  ws.set_age("d/a.txt", std::chrono::hours(1));
  EXPECT_THAT(call<FileSearch>(input), HasSubstr("(0 from cache)"));

  // The regex anchors hold for each line, so "axb" on the third line matches. The name pattern
  // takes alternatives in braces and ignores case, since {A,z} finds a.txt. The second case
  // expects its text in the cache, so the searches before it have to run first.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"query":"^a.b$","regex":true,"path":"./d"})", "in d (0 from cache).\nFound"},
      {R"({"query":"a.b","path":"d/a.txt"})", "in d/a.txt (1 from cache).\nFound"},
      {R"({"query":"a","name_pattern":"{A,z}.*","max_results":1})", "(1 matches)"},
      {R"({"query":"a","modified_before":"2001-01-01"})", "No files found matching filters in "},
      {R"({"query":"a","file_types":[".txt"]})", "No files found"},
      {R"({"query":"(","regex":true})", "error: Invalid regex: "},
      {R"({"query":"a","path":".."})", "error: Path traversal denied"}};
  for (const auto& [other, expected] : cases)
    EXPECT_THAT(call<FileSearch>(other), HasSubstr(expected));
}

/// A new entry is written in place, but what stands in the cache already is replaced, never written
/// through: here hard links to a file of the user's.
TEST_F(FileTools, SearchCacheReplacesWhatStandsInIt) {
  const auto source = ws.write("d/a.txt", "the word");
  // Has to mirror how the search names its entries: the hash of the path's text as 16 hex digits,
  // with .txt for the text and .meta beside it.
  const auto stem = ws.root() / ".velmar/search_cache" /
                    fmt::format("{:016x}", base::text_hash(base::path_text(source)));
  const auto* input = R"({"query":"word"})";
  EXPECT_THAT(call<FileSearch>(input), HasSubstr("(0 from cache)"));
  EXPECT_EQ(ws.read(stem.native() + ".txt"), "the word");

  const auto kept = ws.write("kept.dat", "the user's own");
  for (const auto* ending : {".txt", ".meta"}) {
    fs::remove(stem.native() + ending);
    // A hard link shares its contents with kept.dat, so writing into the entry in place would
    // overwrite the user's file.
    fs::create_hard_link(kept, stem.native() + ending);
  }
  // Makes the entry stale so that the next search has to save it again. The search after that is
  // served from the cache, which proves that a usable entry was put in place of the links.
  ws.set_age("d/a.txt", std::chrono::hours(1));
  EXPECT_THAT(call<FileSearch>(input), HasSubstr("(0 from cache)"));
  EXPECT_THAT(call<FileSearch>(input), HasSubstr("(1 from cache)"));
  EXPECT_EQ(ws.read("kept.dat"), "the user's own");
}

TEST_F(FileTools, SearchPassesOverACacheEntryGrownHuge) {
  const auto source = ws.write("d/a.txt", "the word");
  const auto* input = R"({"query":"word"})";
  EXPECT_THAT(call<FileSearch>(input), HasSubstr("(0 from cache)"));
  const auto stem = ws.root() / ".velmar/search_cache" /
                    fmt::format("{:016x}", base::text_hash(base::path_text(source)));
  for (const auto* ending : {".meta", ".txt"}) {
    const auto entry = stem.native() + ending;
    const auto kept = fs::file_size(entry);
    // Grows the entry to 64 GiB, far more than could be read into memory. The shift is done in
    // uintmax_t because the result does not fit an int.
    fs::resize_file(entry, std::uintmax_t{64} << 30);
    EXPECT_THAT(call<FileSearch>(input), HasSubstr("Found \"word\" in 1 files")) << ending;
    // Cuts off the added bytes, so that the next round starts with one huge entry and not two. An
    // entry that the search has already replaced or removed is left alone.
    if (fs::exists(entry) && fs::file_size(entry) > kept) fs::resize_file(entry, kept);
  }
}

TEST_F(FileTools, SearchStaysInsideTheWorkspaceAndOutOfCycles) {
  ws.write("d/a.txt", "word");
  ws.link("d/loop", ws.root() / "d");
  ws.link("secret.txt", ws.write(ws.outside() / "s.txt", "word"));
  ws.link("door", ws.outside());
  // The loop leads back to its own folder and the two other links lead outside, so d/a.txt is the
  // one file left to search.
  EXPECT_THAT(call<FileSearch>(R"({"query":"word"})"), StartsWith("Searched 1 files"));
}

TEST_F(FileTools, SearchFollowsEachLinkInsideOnce) {
  ws.write("real/doc.txt", "needle");
  ws.link("abs_dir", ws.root() / "real");
  ws.link("abs_doc.txt", ws.root() / "real/doc.txt");
  ws.link("rel_dir", "real");
  ws.link("rel_doc.txt", "real/doc.txt");
  // The file can be reached by five paths, its own and four links, yet it is searched once and
  // reported under its real path.
  EXPECT_EQ(call<FileSearch>(R"({"query":"needle"})"),
            "Searched 1 files in workspace (0 from cache).\nFound \"needle\" in 1 files (1 "
            "matches):\n\n[1] real/doc.txt (line 1):\n    \"needle\"\n");
  // Named as the folder to search, a link inside is searched too, an absolute one by where it
  // leads. A hidden folder is reached by its link alone.
  ws.write(".kept/old.txt", "needle");
  ws.link("kept", ws.root() / ".kept");
  for (const auto* folder : {"abs_dir", "rel_dir", "kept"}) {
    EXPECT_THAT(call<FileSearch>(fmt::format(R"({{"query":"needle","path":"{}"}})", folder)),
                HasSubstr(".txt (line 1)"))
        << folder;
  }
  // The walk passes by .kept itself but enters it through the link, so old.txt joins doc.txt.
  EXPECT_THAT(call<FileSearch>(R"({"query":"needle"})"),
              HasSubstr("Found \"needle\" in 2 files (2 matches)"));
}

TEST_F(FileTools, GrepNumbersEveryLineAndKeepsToItsLimits) {
  // The workspace is itself a folder named build, and its own name must not keep it from being
  // searched.
  context.workspace = ws.root() / "build";
  ws.write("build/.notes", "one\n\xFF hit\nHit\r\nfour\n");
  ws.write("build/dist/x.txt", "hit");
  ws.write("build/nul.txt", std::string("hit\0", 4));
  EXPECT_EQ(call<FileGrep>(R"({"pattern":"hit$","context_lines":18446744073709551615})"),
            ".notes-1-one\n.notes:3:Hit\n.notes-4-four\n--\n\n"
            "--- 1 matches in 1 files (searched 2) ---");
  EXPECT_THAT(call<FileGrep>(R"({"pattern":"hit|four"})"),
              StartsWith(".notes:3:Hit\n.notes:4:four\n\n"));
  EXPECT_THAT(call<FileGrep>(R"({"pattern":"x","file_glob":"[a"})"),
              StartsWith("error: Invalid glob pattern '[a': "));

  // Five matching lines with a limit of 3 leave the 2 that the answer mentions.
  ws.write("build/long.txt", base::join(std::vector(5, std::string(2000, 'z')), "\n"));
  EXPECT_THAT(
      call<FileGrep>(R"({"pattern":"z","path":"long.txt","max_matches":3})"),
      testing::EndsWith("z\n[2 more matches not shown. Narrow your search.]\n\n--- 3 matches "
                        "in 1 files (searched 1) ---\nResults limited to 3 matches. Use "
                        "max_matches to increase."));
}

TEST_F(FileTools, APatternThatRunsAwayStillGetsAnAnswer) {
  // The final "!" makes the pattern fail, but a backtracking matcher would first try the countless
  // ways of dividing the b's between the two nested repeats.
  const auto line = std::string(150'000, 'b') + "!";
  ws.write("b.txt", line);
  EXPECT_EQ(call<FileGrep>(R"({"pattern":"^(b+)+$"})"),
            "No matches found for '^(b+)+$' in 1 files.");
  // The search tool needs the same way out, here for a pattern that does match in the end.
  EXPECT_THAT(call<FileSearch>(R"({"query":"(a|aa|b)+!","regex":true})"),
              HasSubstr("in 1 files (1 matches)"));
  // A match found before the line that runs away must not be lost.
  ws.write("c.txt", "bbb\n" + line);
  EXPECT_THAT(call<FileGrep>(R"({"pattern":"^(b+)+$","path":"c.txt"})"),
              StartsWith("c.txt:1:bbb\n"));

  // Once the search has given up on a line, the rest are not each given as long.
  std::string lines;
  // Forty b's can be divided into runs in 2^39 ways, so a single line is already enough to run
  // away, and there are 2000.
  for (int i = 0; i < 2000; ++i) lines += std::string(40, 'b') + "!\n";
  ws.write("many.txt", lines);
  EXPECT_EQ(call<FileGrep>(R"({"pattern":"^(b+)+$","path":"many.txt"})"),
            "No matches found for '^(b+)+$' in 1 files.");

  // An automaton cannot follow a back reference, so that search still fails.
  EXPECT_THAT(call<FileGrep>(R"({"pattern":"^(b+)+\\1$"})"),
              StartsWith("error: Cannot search b.txt"));
  EXPECT_THAT(call<FileSearch>(R"({"query":"^(b+)+\\1$","regex":true})"),
              HasSubstr("b.txt: the pattern is too complex for line 1"));
}

}  // namespace
}  // namespace velmar_desktop::tools
