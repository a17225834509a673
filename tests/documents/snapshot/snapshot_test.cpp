/*
 * Takes snapshots through their three uses: the text for the model, the values of formulas, and
 * the comparison of two states. Python scripts write most of the files, and openpyxl stores
 * formulas without results, so the numbers expected for them come from the evaluator. One test
 * builds its sheet in memory instead, and the last goes over a corpus of real files.
 */
#include <gmock/gmock.h>

#include "documents/snapshot/context.h"
#include "documents/snapshot/diff.h"
#include "documents/snapshot/formula_eval.h"
#include "support/python.h"
#include "support/temp_workspace.h"

namespace {

using namespace velmar_desktop::tools::doc_subagent;
using namespace snapshot;
using namespace testing;

TEST(Snapshot, DescribesEvaluatesAndComparesAWorkbook) {
  const support::TempWorkspace ws;
  const auto file = ws.root() / "a.xlsx";
  // Each B cell from row 2 works out to the one above plus 1, so B360 is 200 + 359 = 559. It reads
  // that cell twice, which would double the work at each of the 359 steps if values were not kept.
  // D1 refers to itself.
  ASSERT_EQ(support::python(R"(import openpyxl, sys
wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'My Sheet'
ws.append(['Sum ', 200, '=B1*5%', '=D1+1']); ws['A1'].font = openpyxl.styles.Font(name='Arial', size=10.5, bold=True)
for row in range(2, 361): ws.cell(row, 2, f'=B{row-1}*2-B{row-1}+1')
wb.save(sys.argv[1]))",
                            {file}),
            "");
  const auto book = snapshot_xlsx(file).value();
  EXPECT_THAT(format_xlsx_context_for_llm(book, {ContextMode::Range, "'My Sheet'!A:C"}),
              AllOf(HasSubstr("A1: Sum  | Font(name='Arial', size=10, bold=True)\n"),
                    HasSubstr("size=10.5, bold=true"), HasSubstr("=B1*5% [=10]"),
                    HasSubstr("[=559]"), Not(HasSubstr("\n  D1:"))));

  // Powers group from the right (2^9 is 512), and a leading minus binds before them, so -2^2 is 4.
  // An empty value means that no result could be computed, as for the division by zero, the cycle
  // in D1 or the endless brackets; SUM skips such an argument. The range adds 200, 10 and 201,
  // with C2 empty, to 411. ROUND takes halves away from zero.
  const std::pair<std::string, formula_eval::Value> cases[] = {
      {"2+3*4", 14},
      {"2^3^2", 512},
      {"-2^2", 4},
      {"5--3", 8},
      {"1/0", {}},
      {"SUM(1/0, 2)", 2},
      {"B1&B1", {}},
      {"D1", {}},
      {"B360", 559},
      {"sum('my sheet'!$B$1:C2)", 411},
      {"PI()", {}},
      {"ROUND(-2.5)", -3},
      {std::string(100000, '(') + "1", {}}};
  for (const auto& [formula, value] : cases)
    EXPECT_EQ(formula_eval::Evaluator(book.sheets).evaluate_formula(formula, "My Sheet"), value)
        << formula;

  auto before = book;
  // C1 holds a formula, so a different stored result is no change; B1 is a plain value, so the
  // edit to it counts.
  before.sheets[0].cells.at({0, 2}).value = "10";
  EXPECT_EQ(compute_diff(before, book).total_changes(), 0);
  before.sheets[0].cells.at({0, 1}).value = "7";
  EXPECT_EQ(compute_diff(before, book).modified, 1);
}

TEST(Snapshot, ComputesAFormulaThatMeetsACycleOnManyPaths) {
  // Each cell sums all those below it, and the last leads back to the first: computed anew on each
  // path, that is 2^60 sums.
  SheetSnapshot sheet{.name = "S"};
  constexpr std::uint32_t ROWS = 60;
  for (std::uint32_t row = 0; row < ROWS; ++row) {
    const auto formula = row + 1 < ROWS ? fmt::format("SUM(A{}:A{})", row + 2, ROWS) : "A1";
    sheet.cells[{row, 0}] = {.cell_ref = fmt::format("A{}", row + 1), .formula = formula};
  }
  // A60 meets A1 while that is still being computed and so has no value; the sums skip it and come
  // to 0, which makes the result 0 + 1.
  EXPECT_EQ(formula_eval::Evaluator(std::span(&sheet, 1)).evaluate_formula("A1+1", "S"), 1);
}

TEST(Snapshot, DescribesAndComparesADocument) {
  const support::TempWorkspace ws;
  const auto file = ws.root() / "a.docx";
  ASSERT_EQ(support::python(R"(import docx, sys
d = docx.Document(); d.add_heading('Top'); d.add_paragraph(); d.add_paragraph('Hello ').add_run('world')
d.save(sys.argv[1]))",
                            {file}),
            "");
  const auto document = snapshot_docx(file).value();
  // Paragraphs count from 0 and both ends of the range are included, so just the heading is left
  // out.
  EXPECT_THAT(format_docx_context_for_llm(document, {ContextMode::Range, "1-2"}),
              EndsWith("## Content\n[1] (empty)\n[2] [Normal] Hello world\n"));
  EXPECT_EQ(compute_diff({}, document).added, 3);
}

TEST(Snapshot, AWorkbookSavedAgainUnchangedHasNoChanges) {
  const support::TempWorkspace ws;
  // openpyxl keeps a list with two equal entries, and a cell of the first points at the second
  // once saved. The last save takes the bold away for real.
  ASSERT_EQ(support::python(R"py(import openpyxl, re, sys, zipfile
wb = openpyxl.Workbook(); wb.active['A1'] = 'x'; wb.active['A1'].font = openpyxl.styles.Font(bold=True)
wb.active['A2'] = 'y'; wb.save(sys.argv[1])
with zipfile.ZipFile(sys.argv[1]) as package: parts = {n: package.read(n) for n in package.namelist()}
styles = parts['xl/styles.xml'].decode()
xfs = re.search(r'<cellXfs count="(\d+)">(.*?)</cellXfs>', styles, re.S)
last = re.findall(r'<xf [^>]*?(?:/>|>.*?</xf>)', xfs.group(2), re.S)[-1]
twice = '<cellXfs count="%d">%s%s</cellXfs>' % (int(xfs.group(1)) + 1, xfs.group(2), last)
parts['xl/styles.xml'] = styles.replace(xfs.group(0), twice).encode()
with zipfile.ZipFile(sys.argv[1], 'w') as package:
    for name, data in parts.items(): package.writestr(name, data)
wb = openpyxl.load_workbook(sys.argv[1]); wb.save(sys.argv[2])
wb.active['A1'].font = openpyxl.styles.Font(bold=False); wb.save(sys.argv[3]))py",
                            {ws.root() / "a.xlsx", ws.root() / "b.xlsx", ws.root() / "c.xlsx"}),
            "");
  const auto before = snapshot_xlsx(ws.root() / "a.xlsx").value();
  const auto again = snapshot_xlsx(ws.root() / "b.xlsx").value();
  // Makes sure that the two files really number the format differently; otherwise the next check
  // would pass even if the diff compared indexes instead of the styles they stand for.
  ASSERT_NE(before.sheets[0].cells.at({0, 0}).style_index,
            again.sheets[0].cells.at({0, 0}).style_index);
  EXPECT_EQ(compute_diff(before, again).total_changes(), 0);

  const auto diff = compute_diff(before, snapshot_xlsx(ws.root() / "c.xlsx").value());
  ASSERT_EQ(diff.modified, 1);
  EXPECT_EQ(diff.cell_changes[0].changes[0].field, "style");
}

TEST(Snapshot, EveryRealFileGivesASnapshotOrAnError) {
  for (const auto* kind : {"xlsx", "docx"}) {
    const auto files = support::corpus_files(kind);
    // The skip leaves the whole test, so without workbooks the documents are not tried either.
    if (files.empty()) GTEST_SKIP() << "no corpus";
    std::size_t described = 0;
    for (const auto& file : files) {
      if (std::string_view(kind) == "xlsx") {
        if (const auto book = snapshot_xlsx(file)) {
          EXPECT_THAT(format_xlsx_context_for_llm(*book), StartsWith("File: ")) << file;
          ++described;
        }
      } else if (const auto document = snapshot_docx(file)) {
        EXPECT_THAT(format_docx_context_for_llm(*document), HasSubstr("## Content")) << file;
        ++described;
      }
    }
    // Some are damaged on purpose, but most are sound.
    EXPECT_GT(described, files.size() / 2) << kind;
  }
}

}  // namespace
