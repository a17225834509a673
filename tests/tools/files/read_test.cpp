/*
 * Checks how files are read: text, pictures, Word and Excel documents, and PDFs with or without a
 * text layer. Most tests go through the read tool and compare its answer. Some call the PDF parser
 * directly, to see its own errors or to hand it an open file. Several also look at the overview of
 * documents kept in the workspace, which reading updates along the way. Python makes the real
 * files, and a scripted server stands in for text recognition and summaries.
 */
#include "base/text.h"
#include "documents/pdf/parser.h"
#include "fixture.h"
#include "support/compound_file.h"
#include "support/namespaces_used_up.h"
#include "support/python.h"
#include "support/scripted_model/scripted_model.h"
#include "tools/files/common.h"
#include "tools/files/file_read.h"
#include "tools/files/file_search.h"
#include "tools/files/overview.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;
using file_read::FileRead;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

/// Into the folder argv[1]: a PDF with a page of text and a scanned one, a scan and a locked PDF.
constexpr const char* MAKE_PDFS = R"(
import sys, fitz
def add_scan(document):
    picture = fitz.Pixmap(fitz.csRGB, (0, 0, 4, 4), False)
    picture.clear_with(99)
    page = document.new_page(width=50, height=50)
    page.insert_image(page.rect, pixmap=picture)
mixed, scan = fitz.open(), fitz.open()
mixed.new_page().insert_text((50, 50), "Payment terms")
add_scan(mixed)
add_scan(scan)
mixed.save(sys.argv[1] + "/a.pdf")
mixed.save(sys.argv[1] + "/locked.pdf", encryption=fitz.PDF_ENCRYPT_AES_128, user_pw="x")
scan.save(sys.argv[1] + "/scan.PDF")
)";

TEST_F(FileTools, ReadsTextWholeCutOrByLines) {
  ws.write("a.txt", "one\r\ntwo\nthree\n");
  // The é takes two bytes, so the file has 32,001 and a cut at 32,000 would fall inside it. The
  // cut moves back to 31,999. The answer's total counts bytes, and a quarter of it is given as
  // tokens.
  ws.write("long.txt", std::string(31'999, 'x') + "é");
  ws.write("latin.txt", "\xE9");
  const std::pair<const char*, std::string> cases[] = {
      {R"({"path":"a.txt","offset":"1"})", "one\r\ntwo\nthree\n"},
      {R"({"path":"a.txt","limit":2})", "[Lines 1-2 of 3]\n1: one\n2: two"},
      {R"({"path":"a.txt","offset":2,"limit":18446744073709551615})", "[Lines 3-3 of 3]\n3: three"},
      {R"({"path":"a.txt","offset":9})", "[Lines 4-3 of 3]\n"},
      {R"({"path":"long.txt"})",
       std::string(31'999, 'x') + "\n\n[File truncated at 32,000 chars. Total: 32001 chars (~8000 "
                                  "tokens), 1 lines. Use offset/limit to read specific sections.]"},
      {R"({"path":"latin.txt"})", "error: Error reading file: stream did not contain valid UTF-8"},
      {R"({"path":7})", "error: Missing required parameter: path"}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(call<FileRead>(input), expected) << input;
}

TEST_F(FileTools, SendsPicturesAndShrinksLargeOnes) {
  // Random pixels do not compress, so the PNG stays near 1500 x 60 x 4 = 360,000 bytes, the 0.3 MB
  // of the answer. The quote and the spaces in its name would break a command put together as
  // text.
  ASSERT_EQ(python("import os, sys; from PIL import Image\n"
                   "Image.frombytes('RGBA', (1500, 60), os.urandom(360000)).save(sys.argv[1])",
                   {ws.root() / "it's big.png"}),
            "");
  const auto shrunk = FileRead().execute({{"path", "it's big.png"}}, context);
  EXPECT_THAT(shrunk.content, StartsWith("[Image: it's big.png -- resized from 0.3 MB"));
  EXPECT_EQ(shrunk.images->at(0)["source"]["media_type"], "image/jpeg");
  // The JPEG comes back on the child's output, through no folder that a command can write.
  EXPECT_FALSE(base::path_exists(ws.root() / ".velmar/tmp"));

  ws.write("small.GIF", "abc");
  // A small picture goes out as it is, with its type taken from the ending whatever its case.
  EXPECT_EQ(Json(*FileRead().execute({{"path", "small.GIF"}}, context).images), json(R"j([
      {"type":"image","source":{"type":"base64","media_type":"image/gif","data":"YWJj"}},
      {"type":"text","text":"Image file: small.GIF (0 KB)"}])j"));
  // 6,000,000 bytes are 5.7 MB. They are no picture either, so shrinking fails and the file cannot
  // be sent whole instead.
  ws.write("huge.png", std::string(6'000'000, 'x'));
  EXPECT_THAT(call<FileRead>(R"({"path":"huge.png"})"),
              StartsWith("error: Image too large (5.7 MB) and auto-resize failed: Python resize"));
}

TEST_F(FileTools, CutsALongDocumentAndNotesItInTheOverview) {
  // The 5000 characters of one paragraph go past what a plain read returns, so the answer is cut
  // and names the full length of 5048.
  ASSERT_EQ(python("import docx, sys; d = docx.Document(); d.add_heading('Terms', 1)\n"
                   "d.add_paragraph('x' * 5000); d.save(sys.argv[1])",
                   {ws.root() / "a.DOCX"}),
            "");
  // An offset of 0 is still an offset given, so the note appears.
  EXPECT_THAT(call<FileRead>(R"({"path":"a.DOCX","offset":0})"),
              AllOf(StartsWith("[Note: offset/limit not supported for .DOCX files."),
                    EndsWith("x\n[truncated: 5048 chars total. Use query/sections params to read "
                             "specific parts.]\n\n[Document complete: 4081 chars]")));
  EXPECT_THAT(*ws.read(".velmar/workspace_documents.md"),
              StartsWith("### a.DOCX\nHeadings: # Terms\nParagraphs: ~5 | Updated: "));
  ws.write("b.docx", "text");
  EXPECT_THAT(call<FileRead>(R"({"path":"b.docx"})"), StartsWith("error: File appears to be corr"));
}

TEST_F(FileTools, TheOverviewReplacesInPlaceAndDropsWholeSections) {
  // With this filler the three sections come to about 2020 characters, more than the overview
  // keeps, while b and c alone come to 1006.
  const std::string filler(990, 'x');
  // The "### " in the middle of the line must not be taken for the start of a section, or dropping
  // a would leave the rest of its text behind.
  files::update_workspace_documents(ws.root(), "a", "Headings: ### inner " + filler);
  files::update_workspace_documents(ws.root(), "b", "old");
  files::update_workspace_documents(ws.root(), "c", filler);
  // The section keeps its place before c, although it is the latest to change.
  files::update_workspace_documents(ws.root(), "b", "new");
  EXPECT_EQ(ws.read(".velmar/workspace_documents.md"), "### b\nnew\n### c\n" + filler);
}

TEST_F(FileTools, ReadsPdfsWithOcrAndSummaries) {
  ASSERT_EQ(python(MAKE_PDFS, {ws.root()}), "");
  // Shares its name with the module that reads PDFs and ends the interpreter, so the reading below
  // would fail if modules were taken from this folder.
  ws.write(".velmar/tmp/fitz.py", "raise SystemExit(3)");
  // Without a proxy the scanned page cannot be recognized. The text of the other page still comes,
  // and the warning names the page that is lacking.
  EXPECT_THAT(call<FileRead>(R"({"path":"a.pdf","preset":"deep"})"),
              AllOf(StartsWith("WARNING: 1 scanned page(s) could not be OCR'd (page 2)."),
                    HasSubstr("[2 pages, 1 scanned (OCR applied, 1 failed), engine: pymupdf]\n\n"
                              "--- Page 1 ---\n\nPayment terms\n\n--- Page 2 ---\n\n"
                              "[OCR unavailable -- proxy not configured]\n")));
  EXPECT_THAT(*ws.read(".velmar/workspace_documents.md"), HasSubstr("Pages: ~2 |"));

  ScriptedModel backend;
  // Two replies in order: the first read gets the recognized text, and the second gets a body that
  // cannot be parsed and so shows the page as unavailable.
  backend.on("/api/pdf-ocr", Reply::json(json(R"({"pages":[{"page":2,"text":"Signed"}]})")));
  backend.on("/api/pdf-ocr", {.body = "no json"});
  backend.on("/api/pdf-summarize", Reply::json({{"summary", "Short."}}));
  context.proxy_url = backend.url();
  context.auth_token = "t";
  EXPECT_THAT(call<FileRead>(R"({"path":"a.pdf"})"),
              StartsWith("[2 pages, 1 scanned (OCR applied), engine: pymupdf]\n\nPayment terms\n\n"
                         "Signed\n"));
  EXPECT_THAT(call<FileRead>(R"({"path":"a.pdf"})"), HasSubstr("terms\n\n[OCR unavailable]\n"));
  // With one page allowed the scanned second page is not reached, so no third reply for
  // recognition is needed. The note tells how much the summary covers.
  EXPECT_THAT(call<FileRead>(R"({"path":"a.pdf","summarize":true,"max_pages":1})"),
              StartsWith("[PDF Summary -- 2 pages, engine: pymupdf]\n\nShort.\n\n[Note: summary "
                         "based on first 1 of 2 pages]\n"));
}

TEST_F(FileTools, TakesTablesFromThePackageThatTheUserInstalled) {
  ASSERT_EQ(python(MAKE_PDFS, {ws.root()}), "");
  ws.write(*base::home_dir() / ".velmar/python/site-packages/pdfplumber/__init__.py", R"(
class _Page:
    def extract_tables(self):
        return [[["Rent", "Due"], ["900", None]]]

class _Document:
    pages = [_Page()]
    def __enter__(self):
        return self
    def __exit__(self, *_):
        pass

def open(path):
    return _Document()
)");
  EXPECT_THAT(call<FileRead>(R"({"path":"a.pdf","mode":"tables"})"),
              HasSubstr("Payment terms\n\n| Rent | Due |\n| --- | --- |\n| 900 |  |\n"));
}

TEST_F(FileTools, TellsLockedDamagedAndScannedPdfsApart) {
  ASSERT_EQ(python(MAKE_PDFS, {ws.root()}), "");
  // The folder's name contains "password", so an error told apart by searching the whole message,
  // path included, would be taken for a locked file.
  ws.write("Passwords/b.pdf", "junk");
  EXPECT_THAT(call<FileRead>(R"({"path":"locked.pdf"})"), StartsWith("error: File is password-"));
  EXPECT_THAT(call<FileRead>(R"({"path":"Passwords/b.pdf"})"), StartsWith("error: File appears"));
  // The locked and the damaged file are the two that could not be read. The scan can be opened and
  // has no text, so it is listed apart from them.
  EXPECT_THAT(call<file_search::FileSearch>(R"({"query":"payment"})"),
              AllOf(HasSubstr("[1] a.pdf (line 1):"), HasSubstr("(no text layer):\n  - scan.PDF\n"),
                    HasSubstr("2 file(s) could not be read")));

  const auto first = pdf::parser::parse_pdf(ws.root() / "a.pdf", {.max_pages = 1});
  EXPECT_EQ(first.value().pages.at(0).text, "Payment terms");
  EXPECT_TRUE(first->truncated);
  // The parser reports the plain failure, and the tool above turns it into the message about a
  // password.
  EXPECT_THAT(pdf::parser::parse_pdf(ws.root() / "locked.pdf", {}),
              FailsWith("Not a valid PDF file: Python extraction failed (exit 1): "));
  // The reader runs confined, yet a missing interpreter is told apart from a failed run.
  ::setenv("VELMAR_PYTHON_BINARY", "/no/python3", 1);
  EXPECT_THAT(pdf::parser::parse_pdf(ws.root() / "a.pdf", {}),
              FailsWith("Python not found: /no/python3: No such file or directory"));
  ::unsetenv("VELMAR_PYTHON_BINARY");
}

TEST_F(FileTools, AReaderThatCannotBeConfinedSaysSoRatherThanThatTheFileIsDamaged) {
  // Where this is false the test ends here without using up anything.
  if (!support::in_namespace_to_use_up()) return;
  // The files have to be made while child processes can still be set up as usual.
  ASSERT_EQ(python(MAKE_PDFS, {ws.root()}), "");
  // The user's namespaces run out once the core has asked what the sandbox can do.
  support::use_up_namespaces();

  const auto not_run =
      "Not run: the command could not be confined (no user namespace is left to this user). "
      "Nothing was changed.";
  EXPECT_THAT(pdf::parser::parse_pdf(ws.root() / "a.pdf", {}), FailsWith(not_run));
  // The tool must pass on the real reason and not wrap it as a failure to extract, which would put
  // the blame on the file.
  EXPECT_THAT(call<FileRead>(R"({"path":"a.pdf"})"),
              AllOf(HasSubstr(not_run), testing::Not(HasSubstr("PDF extraction failed"))));
}

TEST_F(FileTools, ThePdfReaderReadsTheFileThatWasOpenedWhereverItsNameLeadsLater) {
  // A leftover process swaps the folder for a link to an outside one that holds another PDF.
  fs::create_directories(ws.root() / "r");
  fs::create_directories(ws.outside() / "r");
  ASSERT_EQ(python(MAKE_PDFS, {ws.root() / "r"}), "");
  // The outside file gets the same name but is the locked one, so reading by name would give an
  // error and not the expected text.
  fs::copy_file(ws.root() / "r/locked.pdf", ws.outside() / "r/a.pdf");
  // Opened before the swap: the descriptor stays with this file when its folder is renamed and a
  // link takes the old name.
  const auto opened = base::File::open(ws.root() / "r/a.pdf", O_RDONLY);
  ASSERT_TRUE(opened);
  fs::rename(ws.root() / "r", ws.root() / "gone");
  fs::create_directory_symlink(ws.outside() / "r", ws.root() / "r");

  // Reads twice from one descriptor, since a first reading that left the position at the end must
  // not leave the second with nothing.
  for (int run = 0; run < 2; ++run) {
    const auto read = pdf::parser::parse_pdf(*opened, {.max_pages = 1});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->pages.at(0).text, "Payment terms");
  }
  // By name the path now leads outside the workspace, so the tool refuses it.
  EXPECT_THAT(call<FileRead>(R"({"path":"r/a.pdf"})"), HasSubstr("outside"));
}

TEST_F(FileTools, SaysThatAnEncryptedDocumentIsPasswordProtected) {
  // An encrypted Office document is not a zip archive but a compound file with these two streams.
  // Without looking for them it would pass for a damaged file.
  const auto encrypted = compound_file({"EncryptionInfo", "EncryptedPackage"});
  for (const auto* name : {"a.docx", "b.xlsx"}) {
    ws.write(name, encrypted);
    EXPECT_EQ(call<FileRead>(fmt::format(R"({{"path":"{}"}})", name)),
              fmt::format("error: {} ({})", files::PASSWORD_PROTECTED, name));
  }
}

TEST_F(FileTools, EveryRealDocumentGivesTextOrAnError) {
  // The documents are not part of each setup, so the test is skipped where there are none.
  if (corpus_files("docx").empty()) GTEST_SKIP() << "no corpus";
  for (const auto* kind : {"docx", "xlsx", "pdf"}) {
    for (const auto& file : corpus_files(kind)) {
      // Works on a copy, as the tool reads inside the workspace and the originals stay untouched.
      const auto copy = ws.write(file.filename(), *base::read_file(file));
      for (const auto* preset : {"quick", "deep"}) {
        const auto result =
            FileRead().execute({{"path", copy.string()}, {"preset", preset}}, context);
        // An error is a good answer too. What must not happen is an empty one or one that is not
        // valid UTF-8.
        EXPECT_TRUE(!result.content.empty() && base::is_valid_utf8(result.content)) << file;
      }
    }
  }
  // Runs over all the copies made above at once, so each kind also passes through the search.
  EXPECT_THAT(call<file_search::FileSearch>(R"({"query":"in no document"})"),
              HasSubstr("No matches found"));
}

}  // namespace
}  // namespace velmar_desktop::tools
