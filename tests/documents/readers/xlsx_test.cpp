/*
 * Reads workbooks whose sheet is given as bare markup and checks the values, the layout and the
 * counts in what is rendered. The fixture's write() puts that markup beside a fixed table of
 * strings and a fixed set of styles, so the numbers in t="s" and s="..." cells refer to those.
 * Tests about the list of sheets build a whole package themselves, and the last one takes its file
 * from openpyxl.
 */
#include "base/number.h"
#include "base/zip.h"
#include "documents/text/extract.h"
#include "documents/xlsx/parser.h"
#include "documents/xlsx/renderer.h"
#include "documents/xlsx/values.h"
#include "support/matchers.h"
#include "support/python.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::tools::xlsx {
namespace {

using namespace support;
using namespace models;
using testing::HasSubstr;

class Xlsx : public testing::Test {
 protected:
  // The strings are 0, empty; 1, two runs and a phonetic text that is no part of the value; and 2,
  // with several kinds of line end. The styles are 0, plain; 1, a number format whose percent sign
  // is only quoted text; 2, a date; and 3, a percentage. Changing their order changes what the
  // cases mean.
  fs::path write(const std::string& sheet) {
    return ws.write(
        "a.xlsx",
        *base::write_zip(
            {{"xl/workbook.xml", R"(<w><sheets><sheet name="S" r:id="r1"/></sheets></w>)"},
             {"xl/_rels/workbook.xml.rels",
              R"(<R><Relationship Id="r1" Target="worksheets/sheet1.xml"/></R>)"},
             {"xl/sharedStrings.xml",
              "<sst><si/><si><r><t>a </t></r><r><t>b</t></r><rPh><t>p</t></rPh></si>"
              "<si><t>1&#13;\r\n2\r3\n</t></si></sst>"},
             {"xl/styles.xml",
              R"(<s><numFmts><numFmt numFmtId="164" formatCode="0 &quot;days%&quot;"/>
           <numFmt numFmtId="165" formatCode="[$-409]d-mmm-yy"/></numFmts><cellXfs><xf/>
           <xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="10"/></cellXfs></s>)"},
             {"xl/worksheets/sheet1.xml", "<worksheet>" + sheet + "</worksheet>"}}));
  }

  std::string text(const fs::path& path, const XlsxReadConfig& config = XlsxReadConfig::quick()) {
    return renderer::render(parser::parse_xlsx(path, config).value(), config);
  }

  TempWorkspace ws;
};

TEST_F(Xlsx, ReadsEveryKindOfValue) {
  // String 3 is one past the end of the table. What is no plain decimal number, such as 0x10,
  // stays as text. The quoted percent sign does not scale its value, while the real percentage
  // turns 0.125 into 12.5 and rounds it to 13%. The .75 of the date is 18 hours. Cells without a
  // reference take the next column, so E1 after the third leaves D empty.
  const std::pair<std::string, std::string> cases[] = {
      {R"(<c t="s"><v>1</v></c>)", "a b"},
      {R"(<c t="s"><v>3</v></c>)", "[invalid reference]"},
      {R"(<c t="inlineStr"><is><r><t> a </t></r><r><t>b </t></r></is></c>)", "a b"},
      {R"(<c t="b"><v>1</v></c>)", "TRUE"},
      {R"(<c t="e"><v>#DIV/0!</v></c>)", "#DIV/0!"},
      {"<c><v>1e21</v></c>", "1000000000000000000000"},
      {"<c><v>-0</v></c>", "0"},
      {"<c><v>0x10</v></c>", "0x10"},
      {R"(<c s="1"><v>1.5e-7</v></c>)", "0.00000015"},
      {R"(<c s="2"><v>45000.75</v></c>)", "2023-03-15T18:00:00"},
      {R"(<c s="3"><v>0.125</v></c>)", "13%"},
      {R"(<c><v>1</v></c><c/><c><v>3</v></c><c r="E1"><v>5</v></c>)", "1 |  | 3 |  | 5"}};
  for (const auto& [cells, expected] : cases) {
    EXPECT_THAT(text(write("<row>" + cells + "</row>")), HasSubstr("\n| " + expected + " |\n"));
  }
}

TEST_F(Xlsx, KeepsTheWhiteSpaceOfTextsButNotOfTheirMarkup) {
  const auto path = write(R"(<row><c t="str"><f>A2</f><v xml:space="preserve"> x </v></c>
      <c t="str"><v>  </v></c><c t="s"><v> 2 </v></c><c t="inlineStr"><is><t> i </t></is></c>
      <c><v> 5 </v></c><c t="str"><v></v></c></row>)");
  // Six cells give five texts, as the one with an empty value is left out. In string 2 the line
  // ends of the markup become "\n", but the "\r" written as a character reference stays. The
  // inline text has no xml:space and loses its blanks; the v of a str cell keeps them either way.
  const auto workbook = parser::parse_xlsx(path, {}).value();
  std::vector<std::string> texts;
  for (const auto& cell : workbook.sheets.at(0).rows.at(0).cells) {
    texts.push_back(cell.value.kind == XlsxValue::Number ? base::format_double(cell.value.number)
                                                         : cell.value.text);
  }
  EXPECT_THAT(texts, testing::ElementsAre(" x ", "  ", "1\r\n2\n3\n", "i", "5"));
}

// Serial 60 is the 29 February 1900 that never was; it is given as the 28th, so that 61 is 1
// March. In the 1904 system day 0 is 1 January, and a fraction alone is a time. What falls outside
// the calendar is written as a number.
TEST(XlsxDates, FollowBothDateSystems) {
  const std::tuple<double, bool, const char*> cases[] = {{59.5, false, "1900-02-28T12:00:00"},
                                                         {60, false, "1900-02-28"},
                                                         {61, false, "1900-03-01"},
                                                         {0.5, true, "12:00:00"},
                                                         {1, true, "1904-01-02"},
                                                         {-1, false, "-1"},
                                                         {1e12, false, "1000000000000"},
                                                         {NAN, false, "NaN"}};
  for (const auto& [serial, date1904, expected] : cases) {
    EXPECT_EQ(parser::date_text(serial, date1904), expected);
  }
}

TEST_F(Xlsx, WritesMergedRangesInTheStructuredForm) {
  // C2:A1 names its corners in reverse and must still mean A1:C2. B2 lies under that range, but
  // its value 3 is printed all the same, while the empty A2 and C2 are left out. D2 and E2 follow
  // as empty cells.
  EXPECT_EQ(text(write(R"(<row><c><v>1</v></c><c r="E1"><v>2</v></c></row>
      <row><c r="B2"><v>3</v></c></row><row><c r="B3"><v>4</v></c></row>
      <mergeCell ref="C2:A1"/><mergeCell ref="C3:E3"/>)")),
            "## Sheet: S\n\n[table]\n[row]\n[cell colspan=3 rowspan=2] 1\n[cell] \n[cell] 2\n"
            "[row]\n[cell] 3\n[cell] \n[cell] \n[row]\n[cell] \n[cell] 4\n[cell] \n[/table]\n\n"
            "\n[Workbook: 1 sheets (S: 3 rows). Complete.]\n");
}

TEST_F(Xlsx, CountsWhatItDoesNotKeep) {
  std::string rows = R"(<row><c r="XFD1"><v>1</v></c></row>)";
  // Starts at 1 because the first row is there already. XFD is column 16384, so that one cell
  // gives the whole sheet its width.
  for (int i = 1; i < 30'000; ++i) rows += "<row><c><v>1</v></c></row>";
  const auto path = write(rows);
  EXPECT_THAT(text(path, {.max_rows = 1000, .tables = TableMode::Skip}),
              testing::EndsWith("[sheet: 30000 rows x 16384 columns]\n[... 29000 more rows]\n\n"
                                "[Workbook: 1 sheets (S: 30000 rows). Partial -- some sheets "
                                "truncated.]\n"));
  const auto deep = XlsxReadConfig::deep();
  // An empty cell is written as "[cell] " and a line end, 8 bytes, so the full text exceeds 3.9
  // GB. It has to be counted without being held, with just the first 100 bytes kept.
  const auto rendering = renderer::render_start(*parser::parse_xlsx(path, deep), deep, 100);
  EXPECT_EQ(rendering.start.size(), 100);
  EXPECT_GT(rendering.total_bytes, 30'000ULL * 16'384 * 8);
}

TEST_F(Xlsx, KeepsTheRowsBeforeDamage) {
  // The second row closes while its cell is still open. The reading ends there and keeps the
  // finished row instead of failing.
  const auto path = write(R"(<row><c><v>1</v></c><c t="s"><v>0</v></c></row><row><c></row>)");
  EXPECT_EQ(parser::parse_xlsx(path, {})->sheets.at(0).rows.size(), 1);
  EXPECT_THAT(search::extract::extract_full_text(path), Yields("1 a bp\n\n"));
}

TEST_F(Xlsx, SearchTextHoldsEverySheetThatTheWorkbookListsInItsOrder) {
  // Twelve sheets, listed from the last, the first of them in a part of another name.
  std::string listed;
  std::string relationships;
  std::string expected;
  std::vector<base::ZipEntry> parts;
  for (int number = 12; number >= 1; --number) {
    // Sheet 1 lies in a part that no pattern such as sheetN.xml would find, so the relationships
    // have to be followed. Sorting by name or number would also break the expected order, 12 down
    // to 1.
    const auto part = number == 1 ? std::string("data.xml") : fmt::format("sheet{}.xml", number);
    listed += fmt::format(R"(<sheet name="S{0}" r:id="r{0}"/>)", number);
    relationships +=
        fmt::format(R"(<Relationship Id="r{}" Target="worksheets/{}"/>)", number, part);
    parts.push_back({"xl/worksheets/" + part,
                     fmt::format("<worksheet><row><c><v>{}</v></c></row></worksheet>", number)});
    expected += fmt::format("{}\n\n", number);
  }
  parts.push_back({"xl/workbook.xml", "<w><sheets>" + listed + "</sheets></w>"});
  parts.push_back({"xl/_rels/workbook.xml.rels", "<R>" + relationships + "</R>"});
  const auto path = ws.write("many.xlsx", *base::write_zip(parts));
  EXPECT_THAT(search::extract::extract_full_text(path), Yields(expected));
}

TEST_F(Xlsx, ASheetPartThatTheWorkbookListsAgainIsReadOnce) {
  // Listed over and over, one part would be inflated and read each time, from a small file.
  std::string listed;
  for (int number = 1; number <= 3; ++number) {
    listed += fmt::format(R"(<sheet name="S{}" r:id="r1"/>)", number);
  }
  const auto path = ws.write(
      "again.xlsx",
      *base::write_zip(
          {{"xl/workbook.xml", "<w><sheets>" + listed + "</sheets></w>"},
           {"xl/_rels/workbook.xml.rels",
            R"(<R><Relationship Id="r1" Target="worksheets/sheet1.xml"/></R>)"},
           {"xl/worksheets/sheet1.xml", "<worksheet><row><c><v>7</v></c></row></worksheet>"}}));
  EXPECT_THAT(search::extract::extract_full_text(path), Yields("7\n\n"));
  const auto workbook = parser::parse_xlsx(path, {}).value();
  // Three names lead to the same part; the first one listed stays.
  ASSERT_EQ(workbook.sheets.size(), 1);
  EXPECT_EQ(workbook.sheets[0].name, "S1");
}

TEST_F(Xlsx, ReadsAWorkbookOfOurOwnMaking) {
  const auto path = ws.root() / "made.xlsx";
  // The script prints nothing when it succeeds. Without the file the rest makes no sense, hence
  // ASSERT.
  ASSERT_EQ(python(R"(
import sys, openpyxl
from openpyxl.comments import Comment
book = openpyxl.Workbook()
book.active.title = "R&D"
book.active.append([2, "=A1*2"])
book.active["A1"].comment = Comment("Check", "Ann")
book.create_sheet("Secret").sheet_state = "hidden"
book.save(sys.argv[1]))",
                   {path}),
            "");
  // openpyxl stores the formula without a result, so the cell shows an empty value followed by the
  // formula.
  EXPECT_EQ(text(path, XlsxReadConfig::deep()),
            "## Sheet: R&D\n\n[table]\n[row]\n[cell] 2\n[cell]  (=A1*2)\n[/table]\n\n"
            "\n> Comment (Ann, A1): Check\n\n## Sheet: Secret [hidden]\n\n[empty sheet]\n"
            "\n[Workbook: 2 sheets (R&D: 1 rows, Secret: 0 rows). Complete.]\n");

  // The quick config passes over the hidden sheet, but naming it brings it in. Names match in any
  // case, and null lifts the limit on rows.
  auto config = XlsxReadConfig::quick();
  EXPECT_THAT(text(path, config), HasSubstr("1 sheets (R&D"));
  config.apply_overrides(json(R"({"sheets":"named","sheet_names":["SECRET"],"max_rows":null})"));
  EXPECT_THAT(text(path, config), HasSubstr("1 sheets (Secret"));
  EXPECT_EQ(config.max_rows, std::nullopt);
}

}  // namespace
}  // namespace velmar_desktop::tools::xlsx
