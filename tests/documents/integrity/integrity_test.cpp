#include "documents/integrity/integrity.h"

#include "base/zip.h"
#include "documents/integrity/formula_graph.h"
#include "support/matchers.h"
#include "support/python.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::tools::integrity {
namespace {

using namespace support;
using testing::HasSubstr;

TEST(FormulaGraph, FindsACycleOnlyWhereAValueNeedsItself) {
  const std::pair<const char*, bool> formulas_in_b2[] = {{"$B$2+1", true},
                                                         {"sum(a1:c3)", true},
                                                         {"SUM(B:B)", true},
                                                         {"SUM(2:2)", true},
                                                         {"'It''s'!A1", true},
                                                         {"Main!B2", true},
                                                         {"ROW(A1)+B2", true},
                                                         {"SUM(A3:C9)+B20", false},
                                                         {"Other!B2+'It''s'!B2", false},
                                                         {"\"B2\"&AB2&LOG10(1)", false},
                                                         {"ROWS($B$1:B2)+COLUMN(B2)", false},
                                                         {"OFFSET(B2,-1,0)", false},
                                                         {"CELL(\"filename\",B2)", false},
                                                         {"[1]Main!B2+T[B2]+'[1]Main'!B2", false}};
  for (const auto& [formula, circular] : formulas_in_b2) {
    FormulaGraph graph({"Main", "It's"});
    graph.add(0, {2, 2}, formula, {2, 2});
    graph.add(1, {1, 1}, "main!B2", {1, 1});
    EXPECT_EQ(!graph.find_cycles(1).empty(), circular) << formula;
  }
}

TEST(FormulaGraph, FollowsALongChainOfSharedRunningTotals) {
  constexpr int LAST = 100'000;
  FormulaGraph graph({"S"});
  for (int row = 1; row < LAST; ++row) graph.add(0, {1, row}, "SUM(A2:A$100000)", {1, 1});
  EXPECT_THAT(graph.find_cycles(1), testing::IsEmpty());
  graph.add(0, {1, LAST}, "A1", {1, LAST});
  EXPECT_THAT(graph.find_cycles(1), testing::ElementsAre(HasSubstr("(99990 more) -> S!A1")));
}

TEST(Validators, CountTheValuesOfEverySheetThatTheWorkbookLists) {
  const TempWorkspace ws;
  const auto cells = [](std::string_view body, int count) {
    std::string row;
    for (int column = 0; column < count; ++column) row += fmt::format("<c>{}</c>", body);
    return fmt::format("<worksheet><sheetData><row>{}</row></sheetData></worksheet>", row);
  };
  const auto path = ws.write(
      "book.xlsx",
      *base::write_zip({
          {"xl/workbook.xml",
           R"(<workbook><sheets><sheet name="Sums" r:id="r1"/><sheet name="Data" r:id="r2"/>)"
           "</sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels",
           R"(<Relationships><Relationship Id="r1" Target="worksheets/sheet1.xml"/>)"
           R"(<Relationship Id="r2" Target="/xl/worksheets/orders.xml"/></Relationships>)"},
          {"xl/worksheets/sheet1.xml", cells("<f>1+1</f><v>2</v>", 2)},
          {"xl/worksheets/orders.xml", cells("<v>7</v>", 6)},
      }));
  EXPECT_THAT(check_hardcode_ratio(path).value_or(""),
              HasSubstr("6 hardcoded values vs 2 formulas (75% hardcoded)"));
}

TEST(Validators, ReadASheetPartThatTheWorkbookListsAgainOnce) {
  // Listed over and over, one part would be inflated and read each time, from a small file.
  const TempWorkspace ws;
  const auto path = ws.write(
      "again.xlsx",
      *base::write_zip({
          {"[Content_Types].xml", "<Types/>"},
          {"xl/workbook.xml",
           R"(<workbook><sheets><sheet name="A" r:id="r1"/><sheet name="B" r:id="r1"/>)"
           R"(<sheet name="C" r:id="r1"/></sheets></workbook>)"},
          {"xl/_rels/workbook.xml.rels",
           R"(<Relationships><Relationship Id="r1" Target="worksheets/sheet1.xml"/>)"
           "</Relationships>"},
          {"xl/worksheets/sheet1.xml",
           R"(<worksheet><sheetData><row><c r="A1"><f>A1+1</f></c></row></sheetData></worksheet>)"},
      }));
  EXPECT_EQ(
      validate_xlsx(path).to_tool_warnings(),
      "\n\nIntegrity check:\n  [CRITICAL] XLSX_CIRCULAR_REF: Circular reference: A!A1 -> A!A1");
}

TEST(Validators, NameAFewSheetsWithoutAPartAndFindEachPartByItsName) {
  // A small file may list many thousands of sheets: each is matched to its relationship and its
  // part once, and the report counts what it finds of a kind past the first few.
  constexpr int LISTED = 20'000;
  std::string sheets;
  std::string relationships;
  for (int sheet = 0; sheet < LISTED; ++sheet) {
    sheets += fmt::format(R"(<sheet name="S{0}" r:id="r{0}"/>)", sheet);
    // Every other sheet has a relationship, to a part that is missing but for the first.
    if (sheet % 2 == 0) {
      relationships +=
          fmt::format(R"(<Relationship Id="r{0}" Target="worksheets/s{0}.xml"/>)", sheet);
    }
  }
  const TempWorkspace ws;
  const auto path = ws.write(
      "many.xlsx",
      *base::write_zip({
          {"[Content_Types].xml", "<Types/>"},
          {"xl/workbook.xml", "<workbook><sheets>" + sheets + "</sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels", "<Relationships>" + relationships + "</Relationships>"},
          // Office compares the names of parts without regard to letter case.
          {"XL/Worksheets/S0.xml",
           R"(<worksheet><sheetData><row><c r="A1"><f>A1+1</f></c></row></sheetData></worksheet>)"},
      }));
  const auto warnings = validate_xlsx(path).to_tool_warnings().value_or("");
  EXPECT_THAT(warnings, HasSubstr("Circular reference: S0!A1 -> S0!A1"));
  EXPECT_THAT(warnings, HasSubstr("XLSX_MISSING_PART: Sheet 'S1' has no part"));
  EXPECT_THAT(warnings, HasSubstr("XLSX_MISSING_PART: Sheet 'S19' has no part"));
  EXPECT_THAT(warnings, testing::Not(HasSubstr("Sheet 'S21' has no part")));
  EXPECT_THAT(warnings, HasSubstr("[WARNING] XLSX_MISSING_PART: 9990 more like these"));
  EXPECT_THAT(warnings, HasSubstr("[CRITICAL] XLSX_MISSING_PART: xl/worksheets/s2.xml is missing"));
  EXPECT_THAT(warnings, HasSubstr("[CRITICAL] XLSX_MISSING_PART: 9989 more like these"));
  EXPECT_LT(warnings.size(), 4000);
}

TEST(Validators, PassPlainFilesAndReportBrokenOnes) {
  const TempWorkspace ws;
  ASSERT_EQ(python(R"(
import docx, openpyxl, os, sys
os.chdir(sys.argv[1])
docx.Document().save('plain.docx')
book = openpyxl.Workbook()
book.active.title = 'truncated'
book.active.append([1, 2, 3, 'text', '=A1+F1'])
book.save('plain.xlsx')
book.active['F1'] = '=SUM(A1:E1)'
book.save('circular.xlsx')
)",
                   {ws.root()}),
            "");

  EXPECT_EQ(validate_docx(ws.root() / "plain.docx").to_tool_warnings(), std::nullopt);
  EXPECT_EQ(validate_xlsx(ws.root() / "plain.xlsx").to_tool_warnings(), std::nullopt);
  EXPECT_EQ(validate_xlsx(ws.root() / "circular.xlsx").to_tool_warnings(),
            "\n\nIntegrity check:\n  [CRITICAL] XLSX_CIRCULAR_REF: Circular reference: "
            "Truncated!E1 -> Truncated!F1 -> Truncated!E1");
  EXPECT_THAT(check_hardcode_ratio(ws.root() / "plain.xlsx").value_or(""),
              HasSubstr("4 hardcoded values vs 1 formulas (80% hardcoded)"));
  EXPECT_EQ(check_hardcode_ratio(ws.root() / "circular.xlsx"), std::nullopt);

  const auto document = *ws.read("plain.docx");
  const std::pair<std::string, const char*> broken[] = {
      {document.substr(0, document.size() / 2), "[CRITICAL] DOCX_UNREADABLE"},
      {*base::write_zip({}, document, {"word/document.xml"}), "[CRITICAL] DOCX_MISSING_PART"},
      {*base::write_zip({{"word/document.xml", "<document><body>"}}, document),
       "[CRITICAL] DOCX_MALFORMED_PART"},
      {*base::write_zip({{"word/styles.xml", "<a></b>"}}, document),
       "[WARNING] DOCX_MALFORMED_PART"},
      {*ws.read("plain.xlsx"), "is not a Word document"}};
  for (const auto& [bytes, finding] : broken) {
    EXPECT_THAT(validate_docx_bytes(bytes).to_tool_warnings().value_or(""), HasSubstr(finding));
  }
  // A part just written is judged by the text given, not by what the archive holds.
  const base::ZipEntry written[] = {{"word/document.xml", "<w:document><w:body>"}};
  EXPECT_THAT(validate_docx_bytes(document, check_written(written)).to_tool_warnings().value_or(""),
              HasSubstr("[CRITICAL] DOCX_MALFORMED_PART"));
}

TEST(Validators, CondemnNoRealFileThatAnotherLibraryOpens) {
  std::vector<std::string> condemned;
  for (const auto* kind : {"docx", "xlsx"}) {
    const auto files = corpus_files(kind);
    if (files.empty()) GTEST_SKIP() << "No corpus";
    for (const auto& file : files) {
      auto report = kind[0] == 'd' ? validate_docx(file) : validate_xlsx(file);
      if (report.has_critical()) condemned.push_back(file);
    }
  }
  EXPECT_EQ(python(R"(
import docx, openpyxl, sys
for path in sys.argv[1:]:
    try:
        docx.Document(path) if '/docx/' in path else openpyxl.load_workbook(path)
        print(path)
    except Exception:
        pass
)",
                   condemned),
            "");
}

}  // namespace
}  // namespace velmar_desktop::tools::integrity
