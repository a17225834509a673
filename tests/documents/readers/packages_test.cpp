/*
 * Builds .docx and .xlsx packages that are unusual in the names, places, encoding or size of their
 * parts, and checks that the reader, the snapshot and the search's plain text cope with them
 * alike. The small helpers give the least markup each part needs, and read_all_ways() puts the
 * three results into one string to search or compare. The tests of size take their lengths from
 * the limits themselves, mostly one byte to either side, and repeat one letter so that the
 * archives stay small.
 */
#include "base/text.h"
#include "base/zip.h"
#include "documents/docx/parser.h"
#include "documents/docx/renderer.h"
#include "documents/ooxml/reading.h"
#include "documents/package/relationships.h"
#include "documents/snapshot/docx_snapshot.h"
#include "documents/snapshot/xlsx_snapshot.h"
#include "documents/text/extract.h"
#include "documents/xlsx/parser.h"
#include "documents/xlsx/renderer.h"
#include "support/compound_file.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

/// What every reader of a package gives: the reader's text, the search's plain text and the
/// snapshot's, or the reader's failure.
std::string read_all_ways(const fs::path& path) {
  namespace snapshot = doc_subagent::snapshot;
  std::string out;
  if (path.extension() == ".docx") {
    const auto config = docx::models::DocxReadConfig::deep();
    const auto document = docx::parser::parse_docx(path, config);
    // Leaves before the snapshot is taken, so the value() calls below are reached with packages
    // that the reader could open, and a failing snapshot there throws.
    if (!document) return "error: " + document.error();
    out = docx::renderer::render(*document, config);
    const auto seen = snapshot::snapshot_docx(path).value();
    for (const auto& paragraph : seen.paragraphs) {
      out += "\nsnapshot: " + paragraph.text;
    }
  } else {
    const auto config = xlsx::models::XlsxReadConfig::deep();
    const auto workbook = xlsx::parser::parse_xlsx(path, config);
    if (!workbook) return "error: " + workbook.error();
    out = xlsx::renderer::render(*workbook, config);
    const auto seen = snapshot::snapshot_xlsx(path).value();
    for (const auto& sheet : seen.sheets) {
      for (const auto& [at, cell] : sheet.cells) out += "\nsnapshot: " + cell.value;
    }
  }
  // A failed search does not end the comparison: "none" stands in for its text, and a count of
  // matches then comes out too low.
  return out + "\nplain: " + search::extract::extract_full_text(path).value_or("none");
}

std::string workbook_xml() {
  return R"(<workbook><sheets><sheet name="S" r:id="r1"/></sheets></workbook>)";
}
// The Id has to match the r:id in workbook_xml(). The target is relative to the workbook's own
// folder, so the same value serves for xl/ and for book/.
std::string workbook_rels(std::string_view sheet) {
  return fmt::format(R"(<R><Relationship Id="r1" Target="{}"/></R>)", sheet);
}
std::string sheet_xml(std::string_view cells) {
  return fmt::format("<worksheet><sheetData><row r=\"1\">{}</row></sheetData></worksheet>", cells);
}
std::string document_xml(std::string_view text) {
  return fmt::format(
      "<w:document><w:body><w:p><w:r><w:t>{}</w:t></w:r></w:p></w:body></w:document>", text);
}
// The target may start with a slash or not; both forms are used below, and both are to be resolved
// from the root of the package.
std::string package_rels(std::string_view main) {
  return fmt::format(
      R"(<Relationships><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="{}"/></Relationships>)",
      main);
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Filled by position, so the order of the fields matters. The extension in name decides which
// reader read_all_ways() picks, and what appears only when a check fails.
struct PackageCase {
  const char* what;
  const char* name;
  std::vector<base::ZipEntry> entries;
  /// Each way of reading must give each of these.
  std::vector<std::string> expected;
};

TEST(Packages, EveryReaderTakesWhatOfficeWrites) {
  // The bare "<" and "&" would be broken markup outside CDATA, so the text comes through whole
  // only if CDATA is taken as it stands.
  const auto shared_strings = "<sst><si><t><![CDATA[a<b & c]]></t></si></sst>";
  const auto inline_cdata =
      R"(<c r="A1" t="inlineStr"><is><t><![CDATA[Hello CDATA]]></t></is></c>)";
  const auto shared_cell = R"(<c r="B1" t="s"><v>0</v></c>)";
  // Where shared strings occur, no relationship names them: they must be found beside the
  // workbook, in book/ as well as in xl/. In b.xlsx the workbook's part has a capital letter and
  // its relationships part has not, so the two are matched without regard to case.
  const PackageCase cases[] = {
      {"CDATA in inline and shared strings",
       "a.xlsx",
       {{"xl/workbook.xml", workbook_xml()},
        {"xl/_rels/workbook.xml.rels", workbook_rels("worksheets/sheet1.xml")},
        {"xl/sharedStrings.xml", shared_strings},
        {"xl/worksheets/sheet1.xml", sheet_xml(std::string(inline_cdata) + shared_cell)}},
       {"Hello CDATA", "a<b & c"}},
      {"names written with backslashes, in another case",
       "b.xlsx",
       {{"xl\\Workbook.xml", workbook_xml()},
        {"xl\\_rels\\workbook.xml.rels", workbook_rels("worksheets/sheet1.xml")},
        {"xl\\SharedStrings.xml", shared_strings},
        {"xl\\worksheets\\sheet1.xml", sheet_xml(std::string(inline_cdata) + shared_cell)}},
       {"Hello CDATA", "a<b & c"}},
      {"a workbook that the package's relationship names",
       "c.xlsx",
       {{"_rels/.rels", package_rels("/book/main.xml")},
        {"book/main.xml", workbook_xml()},
        {"book/_rels/main.xml.rels", workbook_rels("worksheets/sheet1.xml")},
        {"book/sharedStrings.xml", shared_strings},
        {"book/worksheets/sheet1.xml", sheet_xml(shared_cell)}},
       {"a<b & c"}},
      {"CDATA in a run and a comment",
       "d.docx",
       {{"word/document.xml",
         "<w:document><w:body><w:p><w:r><w:t>one <![CDATA[<two>]]> three</w:t></w:r>"
         R"(<w:commentReference w:id="1"/></w:p></w:body></w:document>)"},
        {"word/comments.xml",
         R"(<w:comments><w:comment w:id="1" w:author="Ann"><w:p><w:r><w:t><![CDATA[Note & more]]>)"
         "</w:t></w:r></w:p></w:comment></w:comments>"}},
       {"one <two> three", "Note & more"}},
      {"a document named with backslashes",
       "e.docx",
       {{"Word\\Document.xml", document_xml("Backslashed")}},
       {"Backslashed"}},
      {"a document that the package's relationship names",
       "f.docx",
       {{"_rels/.rels", package_rels("doc/main.xml")}, {"doc/main.xml", document_xml("Elsewhere")}},
       {"Elsewhere"}},
  };
  for (const auto& [what, name, entries, expected] : cases) {
    TempWorkspace ws;
    const auto text = read_all_ways(ws.write(name, *base::write_zip(entries)));
    // Text of the body has to turn up three times, once for each way of reading. For the comment's
    // text one match is enough, and the reader with its deep config can supply that.
    for (const auto& part : expected) {
      // The reader's text, the snapshot and the plain text each hold it.
      EXPECT_GE(count_of(text, part), part == "Note & more" ? 1 : 3) << what << "\n" << text;
    }
  }
}

// Whether the relationship points to a part that is not in the archive or there is no relationship
// at all, the message names the usual place of the main part, not the target that was tried.
TEST(Packages, WithoutTheMainPartTheFailureStays) {
  const std::tuple<const char*, std::vector<base::ZipEntry>, const char*> cases[] = {
      {"a.xlsx",
       {{"_rels/.rels", package_rels("missing.xml")}, {"x.xml", "<x/>"}},
       "Not a valid .xlsx file: Missing xl/workbook.xml"},
      {"a.docx", {{"other.xml", "<x/>"}}, "Not a valid .docx file: Missing word/document.xml"}};
  for (const auto& [name, entries, error] : cases) {
    TempWorkspace ws;
    EXPECT_EQ(read_all_ways(ws.write(name, *base::write_zip(entries))),
              std::string("error: ") + error);
  }
}

TEST(Packages, AHugeTextInASmallArchiveEndsTheReadingEarly) {
  // One byte above what a single text may have, and quickly packed to almost nothing, so the size
  // of the archive gives no warning.
  const auto huge = std::string(base::MAX_STREAMED_EVENT_BYTES + 1, 'a');
  TempWorkspace ws;
  const auto document =
      ws.write("run.docx", *base::write_zip({{"word/document.xml", document_xml(huge)}}));
  EXPECT_THAT(docx::parser::parse_docx(document, {}),
              FailsWith("The document is too large to read"));
  // The long string is number 0, the one that the cell shows. Unlike the document, the workbook
  // still opens, and the cell is given as an invalid reference.
  const auto workbook = ws.write(
      "string.xlsx",
      *base::write_zip(
          {{"xl/workbook.xml", workbook_xml()},
           {"xl/_rels/workbook.xml.rels", workbook_rels("worksheets/sheet1.xml")},
           {"xl/sharedStrings.xml", "<sst><si><t>" + huge + "</t></si><si><t>b</t></si></sst>"},
           {"xl/worksheets/sheet1.xml", sheet_xml(R"(<c r="A1" t="s"><v>0</v></c>)")}}));
  EXPECT_THAT(read_all_ways(workbook),
              AllOf(HasSubstr("[cell] [invalid reference]"), Not(HasSubstr("aaaa"))));
  // The search does not fail for either file, even where the reader does: it succeeds and leaves
  // the long text out, without a piece of it.
  for (const auto& path : {document, workbook}) {
    EXPECT_THAT(search::extract::extract_full_text(path), Yields(testing::Not(HasSubstr("aaaa"))));
  }
}

TEST(Packages, TheCommentsAndNotesOfADocumentShareTheBoundOfItsBody) {
  // Each text is below the bound on one text; together they would fill the memory.
  const auto text = std::string(base::MAX_STREAMED_EVENT_BYTES - 1, 'a');
  std::string comments = "<w:comments>";
  // Three texts, each one byte below the limit for one, pass it singly. The body is just "Short",
  // so the failure can come only from adding the comments up.
  for (int id = 1; id <= 3; ++id) {
    comments += fmt::format(
        R"(<w:comment w:id="{}"><w:p><w:r><w:t>{}</w:t></w:r></w:p></w:comment>)", id, text);
  }
  TempWorkspace ws;
  const auto path =
      ws.write("notes.docx", *base::write_zip({{"word/document.xml", document_xml("Short")},
                                               {"word/comments.xml", comments + "</w:comments>"}}));
  EXPECT_THAT(docx::parser::parse_docx(path, docx::models::DocxReadConfig::deep()),
              FailsWith("The document is too large to read"));
}

TEST(Packages, TheTextOfAWorkbookIsBoundedTogether) {
  // Each string is below the bound on one text; the strings together, or the cells' copies of
  // one, would fill the memory.
  const auto total_text = [](const fs::path& path) {
    // Adds up the text of all cells as the reader gives it (read) and as the snapshot does (seen),
    // and takes the size of the plain text. truncated is set if at least one sheet was cut. Every
    // value() throws on failure, so this is for workbooks that must open.
    std::size_t read = 0;
    std::size_t seen = 0;
    bool truncated = false;
    const auto workbook = xlsx::parser::parse_xlsx(path, {}).value();
    for (const auto& sheet : workbook.sheets) {
      truncated |= sheet.truncated;
      for (const auto& row : sheet.rows) {
        for (const auto& cell : row.cells) read += cell.value.text.size();
      }
    }
    const auto snapshot = doc_subagent::snapshot::snapshot_xlsx(path).value();
    for (const auto& sheet : snapshot.sheets) {
      for (const auto& [at, cell] : sheet.cells) seen += cell.value.size();
    }
    const auto plain = search::extract::extract_full_text(path).value().size();
    return std::tuple{read, seen, plain, truncated};
  };
  // A string's place in the list is the index by which the cells refer to it.
  const auto write = [](TempWorkspace& ws, const std::vector<std::string>& strings,
                        std::string_view cells) {
    std::string table = "<sst>";
    for (const auto& text : strings) table += "<si><t>" + text + "</t></si>";
    return ws.write(
        "a.xlsx",
        *base::write_zip({{"xl/workbook.xml", workbook_xml()},
                          {"xl/_rels/workbook.xml.rels", workbook_rels("worksheets/sheet1.xml")},
                          {"xl/sharedStrings.xml", table + "</sst>"},
                          {"xl/worksheets/sheet1.xml", sheet_xml(cells)}}));
  };
  constexpr auto bound = ooxml::MAX_WORKBOOK_TEXT_BYTES;
  TempWorkspace ws;
  {
    // Three strings above the bound together: the table is a part that cannot be read.
    const auto big = std::string(base::MAX_STREAMED_EVENT_BYTES - 1, 'a');
    // The cell shows "b", which is short and stands before the long strings. It is still an
    // invalid reference, since the table is dropped as a whole and not kept up to the point where
    // it grew too large.
    const auto path = write(ws, {"b", big, big, big}, R"(<c r="A1" t="s"><v>0</v></c>)");
    EXPECT_THAT(read_all_ways(path),
                AllOf(HasSubstr("[cell] [invalid reference]"), Not(HasSubstr("aaaa"))));
  }
  {
    // One string of a quarter of the bound, shown in six cells: the first ones are read.
    const auto quarter = std::string(bound / 4, 'a');
    // A1 holds the short string 0, and B1 to G1 each hold string 1, so the cells alone would need
    // one and a half times the bound.
    std::string cells = R"(<c r="A1" t="s"><v>0</v></c>)";
    for (char column = 'B'; column <= 'G'; ++column) {
      cells += fmt::format(R"(<c r="{}1" t="s"><v>1</v></c>)", column);
    }
    const auto path = write(ws, {"b", quarter}, cells);
    const auto [read, seen, plain, truncated] = total_text(path);
    // Two of the six copies are kept. That agrees with a sum that includes the table: 1 + a
    // quarter there and 1 + two quarters in the cells leave too little room for a third copy,
    // which would end 2 bytes above the bound.
    EXPECT_EQ(read, 1 + 2 * quarter.size());
    EXPECT_TRUE(truncated);
    EXPECT_EQ(seen, read);
    EXPECT_LE(plain, bound - quarter.size() + 1);  // and the end of the last line
    EXPECT_GE(plain, 2 * quarter.size());
    // What is dropped comes from the end: the first cell is still there with its value.
    const auto workbook = xlsx::parser::parse_xlsx(path, {}).value();
    EXPECT_EQ(workbook.sheets.at(0).rows.at(0).cells.at(0).value.text, "b");
  }
}

TEST(Packages, TheParagraphsOfADocumentAreBoundedTogether) {
  // Each run is below the bound on one text; together they are above the bound on a body.
  const auto big = std::string(base::MAX_STREAMED_EVENT_BYTES - 1, 'a');
  std::string body = "<w:document><w:body><w:p><w:r><w:t>Start</w:t></w:r></w:p>";
  for (int paragraph = 0; paragraph < 3; ++paragraph) {
    body += "<w:p><w:r><w:t>" + big + "</w:t></w:r></w:p>";
  }
  body += "<w:p><w:r><w:t>End</w:t></w:r></w:p></w:body></w:document>";
  TempWorkspace ws;
  const auto path = ws.write("runs.docx", *base::write_zip({{"word/document.xml", body}}));
  // 128 MiB, written out here and compared exactly below, so it has to change together with the
  // limit on a body's text.
  constexpr std::size_t bound = 128 << 20;
  const auto snapshot = doc_subagent::snapshot::snapshot_docx(path).value();
  std::size_t seen = 0;
  for (const auto& paragraph : snapshot.paragraphs) seen += paragraph.text.size();
  // The snapshot fills the bound to the last byte, cutting within a paragraph. The paragraphs
  // after the cut remain as empty ones, so there are still five and their positions hold; "End" is
  // the last and has lost its text.
  EXPECT_EQ(seen, bound);
  ASSERT_EQ(snapshot.paragraphs.size(), 5U);
  EXPECT_EQ(snapshot.paragraphs.front().text, "Start");
  EXPECT_EQ(snapshot.paragraphs.back().text, "");
  const auto plain = search::extract::extract_full_text(path);
  ASSERT_TRUE(plain) << plain.error();
  // Four line ends fit "Start" and the three long paragraphs.
  EXPECT_LE(plain->size(), bound + 4);  // and the ends of its lines
  EXPECT_TRUE(plain->starts_with("Start\naaa"));
}

TEST(Packages, APartReadWholeIsTakenOnlyUpToItsBound) {
  // Styles, numbering, the workbook and relationships are read whole, so a hostile one that
  // inflates to hundreds of megabytes is passed over, as a part that cannot be read.
  const auto styles = [](std::size_t size) {
    const std::string head = "<w:styles><!--";
    const std::string tail =
        R"(--><w:style w:type="paragraph" w:styleId="Big"><w:name w:val="heading 1"/></w:style>)"
        "</w:styles>";
    // Pads with blanks inside a comment, so the part has exactly the given size and its one style
    // comes at the very end, where reading just the beginning would miss it. The size must be at
    // least that of head and tail, or the unsigned subtraction wraps around.
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
  };
  const auto document =
      R"(<w:document><w:body><w:p><w:pPr><w:pStyle w:val="Big"/></w:pPr><w:r><w:t>Title</w:t>)"
      "</w:r></w:p></w:body></w:document>";
  // At the bound the style is found and makes the title a heading. With one byte more the part is
  // passed over, which is no failure: the document is read as if it had no styles.
  const std::pair<std::size_t, const char*> cases[] = {
      {package::MAX_WHOLE_PART_BYTES, "# Title"},
      {package::MAX_WHOLE_PART_BYTES + 1, "Title\n"},
  };
  for (const auto& [size, expected] : cases) {
    TempWorkspace ws;
    const auto path = ws.write("a.docx", *base::write_zip({{"word/document.xml", document},
                                                           {"word/styles.xml", styles(size)}}));
    const auto read = docx::parser::parse_docx(path, {});
    ASSERT_TRUE(read) << read.error();
    EXPECT_THAT(docx::renderer::render(*read, {}), testing::StartsWith(expected)) << size;
  }
}

TEST(Packages, AnEncryptedPackageSaysSo) {
  TempWorkspace ws;
  // These two entry names mark a package that is encrypted with a password. It is a compound file
  // and not a ZIP archive, so it must be recognised before the general message about archives is
  // given.
  const auto encrypted = compound_file({"EncryptionInfo", "EncryptedPackage"});
  for (const auto* name : {"a.docx", "a.xlsx"}) {
    EXPECT_EQ(read_all_ways(ws.write(name, encrypted)),
              fmt::format("error: {}", ooxml::PASSWORD_PROTECTED_PACKAGE))
        << name;
  }
  // A compound file of another kind, such as an older document renamed, is no package at all.
  EXPECT_EQ(read_all_ways(ws.write("b.xlsx", compound_file({"WordDocument", "1Table"}))),
            "error: Not a valid .xlsx file: Not a ZIP archive: Not a zip archive");
}

}  // namespace
}  // namespace velmar_desktop::tools
