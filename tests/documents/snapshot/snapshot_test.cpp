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
                    HasSubstr("[=559]"), Not(HasSubstr("D1"))));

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
  before.sheets[0].cells.at({0, 2}).value = "10";
  EXPECT_EQ(compute_diff(before, book).total_changes(), 0);
  before.sheets[0].cells.at({0, 1}).value = "7";
  EXPECT_EQ(compute_diff(before, book).modified, 1);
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
  EXPECT_THAT(format_docx_context_for_llm(document, {ContextMode::Range, "1-2"}),
              EndsWith("## Content\n[1] (empty)\n[2] [Normal] Hello world\n"));
  EXPECT_EQ(compute_diff({}, document).added, 3);
}

TEST(Snapshot, EveryRealFileGivesASnapshotOrAnError) {
  for (const auto& file : support::corpus_files("xlsx")) {
    if (const auto book = snapshot_xlsx(file)) {
      EXPECT_THAT(format_xlsx_context_for_llm(*book), StartsWith("File: "));
    }
  }
  for (const auto& file : support::corpus_files("docx")) {
    if (const auto document = snapshot_docx(file)) {
      EXPECT_THAT(format_docx_context_for_llm(*document), HasSubstr("## Content"));
    }
  }
}

}  // namespace
