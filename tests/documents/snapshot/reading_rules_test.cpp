/*
 * Checks how hand-written workbooks and documents are read when their XML is spelled in ways that
 * are easy to misread. One test feeds style XML straight to the parser; the others zip the parts
 * in a temporary workspace, take a snapshot, and compare its fields and the text made from it for
 * the model. The workbook test also hands the sheets to a formula evaluator, so those results rest
 * on the cells as read.
 */
#include <gmock/gmock.h>

#include "base/files.h"
#include "base/zip.h"
#include "documents/snapshot/context.h"
#include "documents/snapshot/formula_eval.h"
#include "support/temp_workspace.h"

namespace {

using namespace velmar_desktop::tools::doc_subagent;
using namespace snapshot;
using namespace testing;

/// A package of exactly these parts, as a writer other than the usual libraries might leave it.
fs::path write_package(const support::TempWorkspace& ws, std::string_view name,
                       const std::vector<base::ZipEntry>& parts) {
  return ws.write(name, base::write_zip(parts).value());
}

TEST(StyleSheet, CountsEmptyEntriesAndReadsEachPropertyAsWritten) {
  const auto styles = parse_xlsx_style_sheet(R"(<?xml version="1.0"?>
<styleSheet xmlns="s"><numFmts><numFmt numFmtId="0" formatCode="x"/>
<numFmt numFmtId="14" formatCode="&quot;d&quot; yy"/><numFmt numFmtId="164" formatCode="0.0"/></numFmts>
<fonts><font/><font><b val="0"/><sz val="big"/><color theme="1"/><name val="Arial"/></font>
<font><b/><sz val="10.5"/><color rgb="FFFF0000"/></font><font><color rgb="FF0000"/></font></fonts>
<fills><fill/><fill><patternFill><fgColor rgb="FFD9E1F2"/></patternFill></fill></fills>
<borders><border/><border><bottom style="thin"/></border></borders>
<cellStyleXfs><xf fontId="2"/></cellStyleXfs>
<cellXfs><xf fontId="1"/><xf fontId="2" fillId="1" borderId="1" numFmtId="14"><alignment/></xf>
<xf fontId="9" fillId="1" numFmtId="164"/><xf numFmtId="+9"/></cellXfs></styleSheet>)");
  // Formats refer to fonts, fills and borders by position, so an empty entry must keep its slot:
  // without the first font, fontId 1 would mean the bold one.
  ASSERT_EQ(styles.fonts.size(), 4);
  ASSERT_EQ(styles.fills.size(), 2);
  ASSERT_EQ(styles.borders.size(), 2);
  ASSERT_EQ(styles.cell_xfs.size(), 4);
  EXPECT_EQ(styles.fonts[3].color, "FF0000");
  EXPECT_FALSE(styles.num_fmts.contains(0));

  // Format 0 has a size that is no number and gets 11, while its b of 0 and its theme colour set
  // nothing. Format 1 loses the leading FF of its eight-digit colours. Format 2 names font 9 of
  // four, so it has no font property, not even a size. Format 3 names no font and gets font 0; its
  // +9 is read as 9, the built-in 0%. Index 4 is past the end and gives an empty style.
  const std::pair<std::size_t, CellStyle> cases[] = {
      {0, {.font_name = "Arial", .font_size = 11}},
      {1,
       {.font_size = 10.5F,
        .bold = true,
        .font_color = "FF0000",
        .fill_color = "D9E1F2",
        .number_format = "\"d\" yy",
        .border_bottom = "thin"}},
      {2, {.fill_color = "D9E1F2", .number_format = "0.0"}},
      {3, {.font_size = 11, .number_format = "0%"}},
      {4, {}},
  };
  for (const auto& [index, style] : cases) EXPECT_EQ(styles.resolve(index), style) << index;

  // What came before a syntax error stays.
  const auto broken = parse_xlsx_style_sheet("<fonts><font><b/></font><font><b/><</fonts>");
  EXPECT_EQ(broken.fonts.size(), 1);
  EXPECT_EQ(hash_style(""), "e3b0c44298fc");
  EXPECT_EQ(hash_style("abc"), "ba7816bf8f01");
}

TEST(Snapshot, ReadsAHandWrittenWorkbookAsItIsStored) {
  const support::TempWorkspace ws;
  const auto file = write_package(
      ws, "a.xlsx",
      {{"xl/workbook.xml",
        R"(<workbook xmlns:r="r"><sheets><sheet name="R&amp;D" r:id="rId1"/>
<sheet name="Gone" r:id="rId9"/><sheet name="Again" r:id="rId1"/></sheets><definedNames>
<definedName name="_xlnm.Print_Area">'R&amp;D'!$A$1</definedName><definedName name="Empty"/>
<definedName name="Rate">'R&amp;D'!$B$1</definedName></definedNames></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Target="/xl/worksheets/s.xml"/></Relationships>)"},
       {"xl/sharedStrings.xml", "<sst><si/><si><r><t>Hello </t></r><r><t>world</t></r></si></sst>"},
       {"xl/worksheets/s.xml", R"(<worksheet><sheetData>
<row><c r="A1"><v> 4 </v></c><c r="b1" t="s"><v>1</v></c><c r="C1" t="s"><v>0</v></c>
<c r="D1" t="e"><f>A1/0</f><v>#DIV/0!</v></c><c r="E1" t="b"><v>1</v></c><c r="F1"/>
<c r="G1" s="3"></c><c r="H1" t="inlineStr"><is><t> two  spaces </t></is></c></row>
<row><c r="$A$2"><f>A1*CRXP1</f></c><c r="B2"><f>SUM(A1:CRXP9)</f></c></row>
</sheetData><mergeCells><mergeCell ref="A3:B3"/></mergeCells></worksheet>)"}});
  // A sheet without its part is left out, and so is one whose part an earlier sheet names.
  const auto book = snapshot_xlsx(file).value();
  ASSERT_EQ(book.sheets.size(), 1);
  const auto& sheet = book.sheets[0];
  EXPECT_EQ(sheet.name, "R&D");
  EXPECT_THAT(sheet.merged_ranges, ElementsAre("A3:B3"));
  // The print area is a built-in name and Empty has no reference, so Rate alone remains.
  ASSERT_EQ(book.named_ranges.size(), 1);
  EXPECT_EQ(book.named_ranges[0].reference, "'R&D'!$B$1");

  // The empty string keeps its place in the list, and the runs keep their blanks.
  EXPECT_EQ(sheet.cells.at({0, 1}).value, "Hello world");
  // Cells are keyed by row and column from 0, so this is C1. Its text is empty but present,
  // whereas F1 and G1 have no value and are absent, G1 despite its style.
  EXPECT_EQ(sheet.cells.at({0, 2}).value, "");
  EXPECT_EQ(sheet.cells.at({0, 2}).kind, CellKind::Text);
  EXPECT_EQ(sheet.cells.at({0, 3}).value, "#DIV/0!");
  EXPECT_EQ(sheet.cells.at({0, 4}).kind, CellKind::Boolean);
  EXPECT_EQ(sheet.cells.at({0, 7}).value, " two  spaces ");
  EXPECT_FALSE(sheet.cells.contains({0, 5}));
  EXPECT_FALSE(sheet.cells.contains({0, 6}));

  // A column whose number wraps to 0 is no column, so neither formula reads A1.
  formula_eval::Evaluator evaluator(book.sheets);
  // A1 is stored with blanks round the 4 and still counts as a number. Sheet names and column
  // letters match in either case.
  EXPECT_EQ(evaluator.evaluate_formula("A1*$a1", "r&d"), 16);
  EXPECT_EQ(evaluator.evaluate_formula("A1*5%", "R&D"), 0.2);
  // CRXP is column 3*17576 + 18*676 + 24*26 + 16 = 65536, which is 0 in sixteen bits. As a single
  // reference it leaves the formula without a value; as the end of a range it makes SUM add
  // nothing, hence 0 and not 4 below.
  EXPECT_EQ(evaluator.evaluate_formula(*sheet.cells.at({1, 0}).formula, "R&D"), std::nullopt);
  EXPECT_EQ(evaluator.evaluate_formula(*sheet.cells.at({1, 1}).formula, "R&D"), 0);
  EXPECT_EQ(evaluator.evaluate_formula("1" + std::string(3'000'000, ' '), "R&D"), std::nullopt);

  EXPECT_THAT(
      format_xlsx_context_for_llm(book, {ContextMode::Range, "'R&D'!A1:B5"}),
      AllOf(HasSubstr("  Rate = 'R&D'!$B$1\n"), HasSubstr("## Sheet: R&D\n[MERGED CELLS: A3:B3"),
            HasSubstr("  A1: 4\n  B1: Hello world\n  A2: =A1*CRXP1\n  B2: =SUM(A1:CRXP9) [=0]\n"),
            Not(HasSubstr("\n  C1:"))));
}

TEST(Snapshot, ReadsAHandWrittenDocumentAsItIsStored) {
  const support::TempWorkspace ws;
  const auto file = write_package(ws, "a.docx",
                                  {{"word/document.xml", R"(<w:document xmlns:w="w"><w:body>
<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Hello </w:t></w:r>
<w:ins w:author="Ann"><w:r><w:t>new</w:t></w:r></w:ins><w:del w:author="Bob"><w:r><w:delText>old</w:delText></w:r></w:del></w:p>
<w:p/><w:tbl><w:tr><w:tc><w:p><w:ins><w:r><w:t xml:space="preserve"> </w:t></w:r></w:ins></w:p></w:tc></w:tr></w:tbl>
<w:p><w:pPr><w:pStyle w:val="Quiet"/></w:pPr><w:r><w:t>end</w:t></w:r></w:p></w:body></w:document>)"},
                                   {"word/styles.xml", R"(<w:styles xmlns:w="w">
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="Heading &amp; 1"/>
<w:rPr><w:b/><w:sz w:val="21"/><w:color w:val="2F5496"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Quiet"><w:rPr><w:b w:val="0"/><w:rFonts w:eastAsia="X" w:hAnsi="Arial"/><w:color w:val="auto"/></w:rPr></w:style>
<w:style w:type="character" w:styleId="Quiet2"><w:rPr><w:b/></w:rPr></w:style></w:styles>)"}});
  const auto document = snapshot_docx(file).value();
  // The insertion without an author counts as a revision but adds no name: three revisions, two
  // authors.
  EXPECT_EQ(document.revision_count, 3);
  EXPECT_THAT(document.revision_authors, ElementsAre("Ann", "Bob"));
  // Deleted text is left out and inserted text kept. Sizes are stored in half points, so 21 is
  // 10.5pt in the style list and Pt(10) in the font text. Quiet has no name and is listed by its
  // id. Entry 2 is the paragraph inside the table cell: its line ends in two blanks, the separator
  // and the text, so trimming line ends here breaks the test.
  EXPECT_EQ(format_docx_context_for_llm(document), fmt::format(R"(File: {}
Revisions: 3 pending (2 authors: Ann, Bob)

## Document Styles (match these when adding content)
  Heading & 1: Bold 10.5pt, color #2F5496
  Quiet: Arial

## Content
[0] [Heading1] Hello new | Font(size=Pt(10), bold=True, color=RGBColor(0x2F, 0x54, 0x96))
[1] (empty)
[2] [Normal]  
[3] [Quiet] end | Font(name='Arial')
)",
                                                               file.native()));
}

}  // namespace
