/*
 * Checks the spreadsheet tool by handing it JSON inputs and comparing the text it replies with. In
 * the fixture tests a short Python script passed to `make` builds the workbooks, and
 * `call<XlsxAnalyze>` then runs one action on them: stats, validate or compare. The statistics
 * test also has the script write the expected figures to text files, which the test reads back.
 * Column letters and formula references are tested directly, without a workbook.
 */
#include "tools/numbers/xlsx_analyze.h"

#include "base/text.h"
#include "documents/bridge/parse_document.h"
#include "documents/xlsx/columns.h"
#include "tools/documents/fixture.h"
#include "tools/numbers/formula_references.h"

namespace velmar_desktop::tools {
namespace {

using namespace testing;
using xlsx_analyze::XlsxAnalyze;
using Workbooks = DocumentTools;

TEST(Columns, LettersCountInBijectiveBase26) {
  // There is no zero digit: letters count from 1 to 26 and the index is one less than their sum.
  // "AA" is 1 * 26 + 1 - 1 = 26, and "XFD" is 24 * 676 + 6 * 26 + 4 - 1 = 16383.
  for (const auto& [letters, column] :
       {std::pair("A", 0), {"Z", 25}, {"AA", 26}, {"ZZ", 701}, {"XFD", 16383}, {"CRXO", 65534}}) {
    EXPECT_EQ(xlsx::letter_to_col(base::to_lower(letters)), column);
    EXPECT_EQ(xlsx::col_to_letter(column), letters);
  }
  // "CRXP" would be 65535, one past the largest index taken above.
  for (const auto* bad : {"CRXP", "A1", "É"}) EXPECT_EQ(xlsx::letter_to_col(bad), std::nullopt);
}

TEST_F(Workbooks, StatisticsAgreeWithNumPyEvenAfterAQuickRead) {
  // The x values sit near 1e9 with a spread of only 100, so a fit that loses low digits gives a
  // wrong slope. With 1502 values the quartiles fall between two ranks, the first at 0.25 * 1501 =
  // 375.25, so they must be interpolated. The intercept is about -5e8 and is checked only up to
  // its sign.
  make(R"(
import numpy as np
r = np.random.default_rng(1)
x = (1e9 + r.uniform(0, 100, 1502)).round(3)
y = (r.normal(50, 9, 1502) + (x - 1e9) / 2).round(3)
book('a.xlsx', S=[[1, 2]] + [[float(a), float(b)] for a, b in zip(x, y)])
q1, median, q3 = np.percentile(y, [25, 50, 75])
open('figures', 'w').write(f'Count: 1502\nMean: {y.mean():.4f}\nMedian: {median:.4f}\n'
    f'Std Dev: {y.std(ddof=1):.4f}\nMin: {y.min():.4f}\nMax: {y.max():.4f}\n'
    f'Q1 (25th): {q1:.4f}\nQ3 (75th): {q3:.4f}\n')
open('slope', 'w').write(f'y = {np.polyfit(x - 1e9, y, 1)[0]:.4f}x + -')
open('fit', 'w').write(f'R-squared: {np.corrcoef(x, y)[0, 1] ** 2:.4f}\nData points: 1502\n')
)");
  // Parses the workbook into the fixture's document cache before the tool runs; the figures must
  // be exact all the same.
  ASSERT_TRUE(docproc_bridge::parse_document(ws.root() / "a.xlsx", *context.doc_cache));
  EXPECT_THAT(
      call<XlsxAnalyze>(
          R"({"action":"stats","path":"a.xlsx","column":"b","regression_column":"A"})"),
      AllOf(StartsWith("## Statistics for column b (sheet 'S')\n\n" + ws.read("figures").value()),
            HasSubstr(ws.read("slope").value()), EndsWith(ws.read("fit").value())));
}

TEST_F(Workbooks, StatisticsTakeOnlyNumbersAndNameWhatIsWrong) {
  make(R"(
column = lambda *values: [['head']] + [[v] for v in values]
book('a.xlsx', Mixed=column('12%', '1,200', True, '1e3', (0.25, '0%')), Far=column(1, 2, 3, 4, 100),
     Nan=column(3, 'NaN', 1, 2, 4), Many=column(*[5] * 60, *range(100, 115)), Words=column('x'))
)");
  // In Mixed only '1e3' and the raw 0.25 count: (1000 + 0.25) / 2 = 500.125. In Far the quartiles
  // are 2 and 4, so 100 is far outside, yet its z-score stays below 2 because it widens the
  // deviation itself. The text 'NaN' counts as a number sorted last, which makes the median 3 and
  // not 2.5. In Many both quartiles are 5, so all 15 values from 100 to 114 are outliers, of which
  // ten are listed.
  for (const auto& [keys, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"("column":"")", "Count: 2\nMean: 500.1250\n"},
           {R"("column":"A","sheet":"FAR")", "Outliers (iqr method): 1 values\n  - 100.0000\n"},
           {R"("column":"A","sheet":"Far","outlier_method":"zscore")", "No outliers detected (z"},
           {R"("column":"A","sheet":"Nan")", "Median: 3.0000\nStd Dev: NaN\nMin: 1.0000\nMax: 4."},
           {R"("column":"A","sheet":"Many")", "  - 109.0000\n  [... 5 more]\n"},
           {R"("column":"A","sheet":"Words")", "error: No numeric values found in column A of"},
           {R"("column":"A","sheet":"x")", "error: Sheet not found"},
           {R"("column":"A1")", "error: Invalid column letter: A1"},
           {R"("column":1)", "error: Missing required parameter: column"}}) {
    EXPECT_THAT(call<XlsxAnalyze>(R"({"action":"stats","path":"a.xlsx",)" + keys + "}"),
                HasSubstr(expected));
  }
  // The action is matched with its case, and is judged before the missing path.
  EXPECT_EQ(call<XlsxAnalyze>(R"({"action":"Stats"})"),
            "error: Unknown action 'Stats'. Use compare, validate, or stats.");
}

TEST(FormulaReferences, AreOnlyCellsOfTheSameSheet) {
  // A range gives its two corners. A fully absolute `$C$3` and a lower-case `e5` are left out, as
  // are names inside strings, digits within function names, and references to other sheets or
  // workbooks. The sheet's own name as a prefix is matched without regard to case.
  for (const auto& [formula, expected] : {std::pair("SUM(A1:B2)+$C$3+$D4+e5", "A1 B2 D4"),
                                          {"LOG10(A1)&\"ISO9001 \"\"B2\"\"\"&DEC2BIN(C3)", "A1 C3"},
                                          {"Data!A1:B500+FY24!C1+'Q1 ''24'!D1*E1", "E1"},
                                          {"own!A1:B2+'Own'!C3+[1]Own!D4", "A1 B2 C3"}}) {
    EXPECT_EQ(base::join(xlsx_validate::references_in(formula, "Own"), " "), expected);
  }
}

TEST_F(Workbooks, ValidationRunsEachPassOverAllSheets) {
  make(R"(
book('a.xlsx', One=[['=B1', '=C1', '=B1'], [1], [2], [3], ['x']], Hidden=[['=A101+A102+CW1+CX1']])
book('clean.xlsx', One=[['=Data!A1'], [1], [2], ['x'], ['y']], Data=[[1]])
book('chain.xlsx', S=[[f'=A{i + 2}'] for i in range(100000)])
)");
  // Findings are grouped by pass, so those of the second sheet come first here. Hidden has data
  // only in A1, and 100 rows or columns beyond it are tolerated: A101 and CW1 pass, A102 and CX1
  // do not. The formula in One's column A is not counted among its types.
  EXPECT_EQ(call<XlsxAnalyze>(R"({"action":"validate","path":"a.xlsx"})"),
            "## Validation Results: 4 issue(s)\n\n"
            "1. Sheet 'Hidden', cell A1: formula 'A101+A102+CW1+CX1' references A102 which is far "
            "outside data range\n"
            "2. Sheet 'Hidden', cell A1: formula 'A101+A102+CW1+CX1' references CX1 which is far "
            "outside data range\n"
            "3. Sheet 'One': circular reference detected: A1 -> B1 -> C1 -> B1\n"
            "4. Sheet 'One', column A: 3 cells are number but 1 cells have mixed types\n");
  // In clean.xlsx two numbers face two texts, so no type has a majority to deviate from. In
  // chain.xlsx each formula points to the next row, and a search that recursed once per cell would
  // go 100,000 calls deep.
  for (const auto* path : {"clean.xlsx", "chain.xlsx"}) {
    EXPECT_EQ(call<XlsxAnalyze>(base::dump(Json{{"action", "validate"}, {"path", path}})),
              "No issues found. Spreadsheet validates clean.\n");
  }
}

TEST_F(Workbooks, AComparisonMatchesRowsByTheirKey) {
  make(R"(
book('a.xlsx', Old=[['id'], [1001, 100, 0, (0.0421, '0.00%')], ['gone'], ['twice', 1], ['twice', 2]])
book('b.xlsx', New=[['id'], ['1001', 110, 5, (0.0424, '0.00%'), 'x'], ['twice', 2], [None, 1], ['new']])
book('c.xlsx', Old=[[i] for i in range(25)])
)");
  // The key column "?" is no column, and the first one is used. The number 1001 matches the text
  // '1001', the last of the two 'twice' rows counts, and the row without a key is skipped. A
  // change from 0 has no percentage, so it is shown as text.
  EXPECT_EQ(
      call<XlsxAnalyze>(
          R"({"action":"compare","path_old":"a.xlsx","path_new":"b.xlsx","key_column":"?"})"),
      "## Comparison: 'Old' vs 'New'\n\nSummary: 1 added, 1 removed, 1 changed, 2 identical\n\n"
      "### Added Rows\n\n- new\n\n### Removed Rows\n\n- gone\n\n### Changed Rows\n\n**1001**:\n"
      "  - Col B: 100 -> 110 (+10.0%)\n  - Col C: '0' -> '5'\n  - Col D: '4.21%' -> '4.24%'\n"
      "  - Col E: '' -> 'x'\n");
  // All 25 keys are new, and the list stops after 20, at the key 19.
  EXPECT_THAT(call<XlsxAnalyze>(R"({"action":"compare","path_old":"a.xlsx","path_new":"c.xlsx"})"),
              HasSubstr("- 19\n[... 5 more added]\n\n"));
  // "old" matches the sheet 'Old' of the first file despite its case, so the error concerns the
  // second file.
  EXPECT_EQ(call<XlsxAnalyze>(
                R"({"action":"compare","path_old":"a.xlsx","path_new":"b.xlsx","sheet":"old"})"),
            "error: Sheet not found in new file");
}

}  // namespace
}  // namespace velmar_desktop::tools
