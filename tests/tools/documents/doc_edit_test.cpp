/*
 * Edits a small Word contract through the DocEdit tool and checks both the tool's answer and the
 * saved file. The fixture builds a new contract for each test, edit sends a JSON list of
 * operations, and text reads the result back with a separate Python reader, so that a mistake in
 * the editor is not hidden by its own way of reading. The last test drives DocxEditor directly
 * over a corpus of documents and compares each saved file with its source.
 */
#include "tools/documents/doc_edit.h"

#include <sys/stat.h>

#include "base/regex.h"
#include "base/text.h"
#include "base/zip.h"
#include "documents/docx_editor/editor.h"
#include "support/matchers.h"
#include "support/python.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

using namespace support;
using testing::HasSubstr;

// The body has three elements, which the operations address by number: heading 0, paragraph 1 and
// table 2. The first "30 days" runs from a bold run into a plain one and the second lies within
// one run. The header also holds a 30, to tell the scopes apart. One cell has a line break and a
// second paragraph, and the last row is merged into one cell.
constexpr const char* MAKE_CONTRACT = R"(
import docx, sys
d = docx.Document()
d.sections[0].header.paragraphs[0].text = 'Draft 30'
d.add_heading('Payment', 1)
p = d.add_paragraph('Pay within ')
p.add_run('30 da').bold = True
p.add_run('ys, or 30 days.')
t = d.add_table(3, 2)
for i, text in enumerate(['Item', 'Price', 'Fee', '100\nnet', 'Total', '']):
    t.cell(i // 2, i % 2).text = text
t.cell(1, 1).add_paragraph('a year')
t.cell(2, 0).merge(t.cell(2, 1))
d.save(sys.argv[1])
)";

/// Defines `text(path, reject)`: the paragraphs, with all changes accepted or with ours rejected.
const std::string READER = R"(
import sys, zipfile
from lxml import etree
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
def text(path, reject):
    root = etree.fromstring(zipfile.ZipFile(path).read('word/document.xml'))
    def gone(mark):
        if reject and mark.get(W + 'author') == 'Velmar':
            return mark.tag == W + 'ins'
        return mark.tag in (W + 'del', W + 'moveFrom')
    out = ''
    for p in root.iter(W + 'p'):
        out += ''.join(t.text or '' for t in p.iter(W + 't', W + 'delText')
                       if not any(map(gone, t.iterancestors())))
        out += '' if any(map(gone, p.findall(f'{W}pPr/{W}rPr/*'))) else '/'
    return out
)";

class DocEditTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(python(MAKE_CONTRACT, {path}), ""); }

  // Each call uses a new DocEdit, so an undo in a later call cannot rely on anything kept in the
  // tool object.
  ToolResult edit(std::string_view operations, bool track = false) {
    return DocEdit().execute(
        {{"file_path", "contract.docx"}, {"operations", json(operations)}, {"track", track}},
        context);
  }
  // Each paragraph ends in "/", unless its paragraph mark counts as deleted and it runs on into
  // the next. The argument is pasted into Python source, so it must be "True" or "False". With
  // "True", insertions by the author Velmar are dropped and that author's deletions are kept,
  // while deletions by others still count as gone.
  std::string text(const char* reject = "False") {
    return python(READER + fmt::format("print(text(sys.argv[1], {}), end='')", reject), {path});
  }
  std::string part(std::string_view name) {
    return read_zip_entry(*base::ZipReader::open(path), name);
  }

  // Must stay the first member, as path and context are initialised from it.
  TempWorkspace ws;
  fs::path path = ws.root() / "contract.docx";
  ToolContext context{.workspace = ws.root()};
};

// Indexes mean positions before the call, while find sees the text as edited so far. The table is
// therefore still 2 after two paragraphs went in above it, and its rows 0 and 2 are still Item and
// Total. The comment finds "45" only because the replacement comes earlier in the list.
constexpr const char* EVERY_EDIT = R"~([
  {"type": "insert_paragraph", "index": 0, "text": "First"},
  {"type": "insert_paragraph", "index": 0, "text": "Second", "style": "heading 2"},
  {"type": "replace_text", "find": "30 days", "replace": "45 days & more"},
  {"type": "set_paragraph", "find": "Payment", "text": "*Fees* [here](https://x.org)"},
  {"type": "edit_table_cell", "index": 2, "row": 1, "col": 1, "text": 120},
  {"type": "add_table_row", "index": 2, "row": 1, "cells": ["Tax"]},
  {"type": "delete_table_row", "index": 2, "row": 0},
  {"type": "delete_table_row", "index": 2, "row": 2},
  {"type": "insert_table", "index": 2, "headers": ["H"], "rows": [[1]]},
  {"type": "add_comment", "find": "45", "text": "Agreed?"}])~";
// First comes before Second, although both were inserted at index 0. The single "120/" shows that
// the new value replaced both paragraphs of the cell. An empty paragraph leaves a bare "/", such
// as the one after the inserted table at the end.
constexpr const char* EDITED_TEXT =
    "Fees here/First/Second/Pay within 45 days & more, or 30 days./Fee/120/Tax///H/1//";

TEST_F(DocEditTest, AppliesEveryKindOfEditAndUndoesThem) {
  const auto before = ws.read(path);
  const auto result = edit(EVERY_EDIT);
  EXPECT_THAT(result.content, HasSubstr("(the first of 2 occurrences;"));
  EXPECT_THAT(
      result.content,
      HasSubstr(
          "[0] HEADING \"Fees here\" <-- MODIFIED\n[1] PARAGRAPH \"First\" <-- NEW\n[2] HEADING"));
  EXPECT_EQ(text(), EDITED_TEXT);
  // The new text takes the bold of the run where the match began, even for the part that replaces
  // the plain "ys". It is in two runs because the comment covers only "45".
  EXPECT_EQ(python("import docx, sys; print([r.text for r in "
                   "docx.Document(sys.argv[1]).paragraphs[3].runs if r.bold])",
                   {path}),
            "['45', ' days & more']\n");

  // This call fails, and its message lists the comments that exist. It must not disturb the backup
  // either, as the undo below has to bring back the file from before the first edit.
  EXPECT_THAT(edit(R"([{"type":"delete_comment","comment_id":7}])").content,
              HasSubstr("0 \"Agreed?\""));
  EXPECT_THAT(edit(R"([{"type":"undo"}])").content, HasSubstr("Restored from backup"));
  EXPECT_EQ(ws.read(path), before);
}

TEST_F(DocEditTest, TrackedEditsCanBeAcceptedOrRejected) {
  const auto before = text();
  ASSERT_THAT(edit(EVERY_EDIT, true).content, HasSubstr("with tracked changes"));
  EXPECT_EQ(text(), EDITED_TEXT);
  EXPECT_EQ(text("True"), before);

  // Changes text that is itself a tracked insertion. Rejecting must still give the first text, so
  // neither the "&" nor the "or" may remain as if it had been in the original.
  edit(
      R"([{"type":"replace_text","find":"&","replace":"or"},{"type":"delete_comment","comment_id":0}])",
      true);
  EXPECT_THAT(text(), HasSubstr("45 days or more"));
  EXPECT_EQ(text("True"), before);
  // The prefix covers the range marks and the reference, so no trace of the comment may stay in
  // the body.
  EXPECT_THAT(part("word/document.xml"), testing::Not(HasSubstr("commentR")));
}

TEST_F(DocEditTest, ReplacesOnlyWithinItsScope) {
  const auto body = part("word/document.xml");
  edit(R"([{"type":"replace_text","find":"30","replace":"31","all":true,"scope":"headers"}])");
  // The body contains 30 as well, so equal bytes show that the scope was kept.
  EXPECT_EQ(part("word/document.xml"), body);
  EXPECT_THAT(part("word/header1.xml"), HasSubstr(">31<"));
}

TEST_F(DocEditTest, ReadsATextWrittenInPiecesAndCdataWhole) {
  // Some writers put a run's text, or a piece of it, in a CDATA section.
  auto body = part("word/document.xml");
  for (const auto& [plain, pieces] :
       {std::pair{"Pay within ", "<![CDATA[Pay]]> within "}, {"ys, or", "ys<![CDATA[, or]]>"}}) {
    // Without a match nothing would be put in CDATA, and the test would pass without testing it.
    ASSERT_TRUE(body.contains(plain)) << plain;
    body = base::replace_all(body, plain, pieces);
  }
  ws.write("contract.docx", *base::write_zip({{"word/document.xml", body}}, *ws.read(path)));
  const auto before = text();
  ASSERT_THAT(before, HasSubstr("Pay within 30 days, or 30 days."));

  // The searched text spans three runs, two of them with CDATA pieces.
  ASSERT_FALSE(
      edit(
          R"([{"type":"replace_text","find":"Pay within 30 days, or","replace":"Pay at once, or"}])")
          .is_error);
  EXPECT_EQ(text(), base::replace_all(before, "Pay within 30 days, or", "Pay at once, or"));
}

TEST_F(DocEditTest, AFailedOperationLeavesTheFileUntouched) {
  const auto before = ws.read(path);
  // Index 3 is just past the last element. "Pay" is ambiguous because "Payment" contains it too. A
  // row added without a position follows the merged last row, which has no room for two cells.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"replace_text","find":"absent","replace":""})",
       "(replace_text) failed: text not found"},
      {R"({"type":"replace_text","find":"Pay"})", "Missing required parameter: replace"},
      {R"({"type":"set_paragraph","index":3,"text":""})", "index 3 is out of range"},
      {R"({"type":"set_paragraph","index":"1","text":""})", "index: invalid type"},
      {R"({"type":"set_paragraph","find":"Pay","text":""})", "is in 2 elements"},
      {R"({"type":"edit_table_cell","index":2,"row":2,"col":1,"text":""})", "merged into column 0"},
      {R"({"type":"add_table_row","index":2,"cells":["a","b"]})", "2 cells were given"},
      {R"({"type":"undo"})", "must be the only operation"}};
  for (const auto& [operation, error] : cases) {
    // The first operation is valid on its own, so an unchanged file at the end shows that nothing
    // is written unless the whole list succeeds.
    const auto result = edit(
        fmt::format(R"([{{"type":"replace_text","find":"Fee","replace":"x"}},{}])", operation));
    EXPECT_TRUE(result.is_error);
    EXPECT_THAT(result.content,
                testing::AllOf(testing::StartsWith("Operation 2 "), HasSubstr(error)));
  }
  context.read_only = true;
  EXPECT_THAT(edit(EVERY_EDIT).content, HasSubstr("Read-only mode"));
  // An empty list only returns the outline, which is why read-only mode allows it.
  EXPECT_THAT(edit("[]").content, HasSubstr("[2] TABLE \"3 rows: Item | Price"));
  // A file that its owner made read-only is read, and neither edited nor restored.
  context.read_only = false;
  // Replacing a file by renaming another over it needs write access to the directory alone, so the
  // file's own mode has to be respected separately.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  for (const auto* operations : {EVERY_EDIT, R"([{"type":"undo"}])"})
    EXPECT_EQ(edit(operations).content, "Error writing file: Permission denied");
  EXPECT_THAT(edit("[]").content, HasSubstr("[2] TABLE"));
  EXPECT_EQ(ws.read(path), before);
}

TEST_F(DocEditTest, AHugeSparseDocumentIsNotRead) {
  // A command grew it, at no cost to the disk, past what is held to be edited.
  fs::resize_file(path, 64ULL << 30);
  // The size has to be checked before reading, or the call would try to load 64 GiB.
  EXPECT_EQ(edit(EVERY_EDIT).content, "Failed to read file: larger than 1024 MB");
  EXPECT_EQ(fs::file_size(path), 64ULL << 30);
}

TEST_F(DocEditTest, HonoursTheDocumentsProtection) {
  // The first kind refuses the edit, so "Fee" is still there for the second. That one allows it
  // but turns tracking on, although the call did not ask for it.
  for (const auto& [kind, answer] : {std::pair("readOnly", "is protected"),
                                     std::pair("trackedChanges", "with tracked changes")}) {
    const auto settings = fmt::format(
        R"(<w:settings><w:documentProtection w:edit="{}" w:enforcement="1"/></w:settings>)", kind);
    ws.write(path, *base::write_zip({{"word/settings.xml", settings}}, *ws.read(path)));
    EXPECT_THAT(edit(R"([{"type":"replace_text","find":"Fee","replace":"x"}])").content,
                HasSubstr(answer));
  }
}

TEST_F(DocEditTest, ALongDocumentShowsOnlyWhatChangedAndItsNeighbours) {
  ASSERT_EQ(python("import docx, sys\nd = docx.Document()\n"
                   "for i in range(150): d.add_paragraph(f'Clause {i}.')\nd.save(sys.argv[1])",
                   {path}),
            "");
  const auto result = edit(R"([{"type":"replace_text","find":"Clause 70.","replace":"Term."}])");
  EXPECT_THAT(result.content,
              HasSubstr("Outline (150 elements, only the changed ones and their neighbours):\n"
                        "[69] PARAGRAPH \"Clause 69.\"\n[70] PARAGRAPH \"Term.\" <-- MODIFIED\n"
                        "[71] PARAGRAPH \"Clause 71.\""));
  EXPECT_THAT(result.content, testing::Not(HasSubstr("[68]")));
  EXPECT_THAT(edit("[]").content, HasSubstr("[149] PARAGRAPH \"Clause 149.\""));
}

TEST_F(DocEditTest, FindsTextInEveryPartOfALongDocumentInOrder) {
  // Long enough to be read in several shares at once.
  ASSERT_EQ(
      python("import docx, sys\nd = docx.Document()\nfor i in range(5000):\n"
             "    d.add_paragraph(f'Clause {i}: notice.' if i % 2400 == 7 else f'Clause {i}.')\n"
             "d.save(sys.argv[1])",
             {path}),
      "");
  // The word is in clauses 7, 2407 and 4807. Replacing clause 7 first shows that results from the
  // shares are put back in document order, and it leaves 2 for the call with "all".
  const auto first = edit(R"([{"type":"replace_text","find":"notice","replace":"letter"}])");
  EXPECT_THAT(first.content, HasSubstr("(the first of 3 occurrences;"));
  EXPECT_THAT(first.content, HasSubstr("[7] PARAGRAPH \"Clause 7: letter.\" <-- MODIFIED"));

  const auto all =
      edit(R"([{"type":"replace_text","find":"notice","replace":"letter","all":true}])");
  EXPECT_THAT(all.content, HasSubstr("(2 occurrences)"));
  EXPECT_THAT(all.content, HasSubstr("[2407] PARAGRAPH \"Clause 2407: letter.\" <-- MODIFIED"));
  EXPECT_THAT(all.content, HasSubstr("[4807] PARAGRAPH \"Clause 4807: letter.\" <-- MODIFIED"));
  EXPECT_THAT(text(), testing::Not(HasSubstr("notice")));
}

TEST(DocEditCorpus, AReplacementChangesThatTextAndNothingElse) {
  const auto files = corpus_files("docx");
  if (files.empty()) GTEST_SKIP() << "No corpus";
  const TempWorkspace ws;
  const base::Regex word(R"(\p{L}{4,})");
  std::vector<std::string> args;
  for (const auto& file : files) {
    for (const bool track : {false, true}) {
      // A document that the editor cannot open is passed over; the count after the loop limits how
      // many may be.
      auto editor = DocxEditor::open(*base::read_file(file), track);
      if (!editor) continue;
      std::string text;
      // The space keeps the last word of one element from joining the first word of the next.
      for (const auto& entry : editor->outline())
        text += entry.kind == "TABLE" ? "" : entry.text + ' ';
      const auto found = word.find(text);
      if (!found) continue;
      // The marker must not occur in the corpus, because the script below turns each one back into
      // the word to compare the texts.
      const auto done = editor->apply(ReplaceText{std::string(found->text()), "§new§"});
      if (!done && done.error().contains("is protected")) continue;
      ASSERT_THAT(done, Succeeds()) << file;
      const auto bytes = editor->save();
      ASSERT_THAT(bytes, Succeeds()) << file;
      // Four strings per saved file, which the script takes apart in the same order. The growing
      // size also gives each file its own name: 0, 4, 8 and so on. An empty last string counts as
      // false in Python.
      args.insert(args.end(), {file, ws.write(std::to_string(args.size()), *bytes),
                               std::string(found->text()), track ? "track" : ""});
    }
  }
  // Keeps the test from passing because nearly everything was skipped. Ten files give at most 80
  // strings and need more than 40, so at least 11 of the 20 edits must have gone through.
  EXPECT_GT(args.size(), files.size() * 4);
  // Prints only mismatches, so empty output means success. Just the main document part may differ,
  // the entries must keep their names and order, and rejecting a tracked edit must give the old
  // text.
  EXPECT_EQ(python(READER + R"(
for old, new, word, track in zip(*[iter(sys.argv[1:])] * 4):
    a, b = zipfile.ZipFile(old), zipfile.ZipFile(new)
    if 'word/document.xml' not in a.namelist():
        continue
    changed = [name for name in b.namelist() if a.read(name) != b.read(name)]
    if changed != ['word/document.xml'] or a.namelist() != b.namelist():
        print(old, changed)
    before, after = text(old, False), text(new, False)
    if after == before or after.replace('§new§', word) != before or (track and text(new, True) != before):
        print(old, word, track)
)",
                   args),
            "");
}

}  // namespace
}  // namespace velmar_desktop::tools::doc_edit
