#include "bench/support/measure.h"
#include "documents/snapshot/context.h"
#include "support/python.h"
#include "support/temp_workspace.h"

namespace {

using namespace velmar_desktop::tools::doc_subagent::snapshot;

constexpr int RUNS = 5;
constexpr double TARGET_MS = 1000;

/// Each row's balance and interest both refer to the row above, so a formula evaluator that does
/// not remember its results takes 2^rows steps.
constexpr const char* MAKE_SCHEDULE = R"(
import openpyxl, sys
wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Schedule'
ws.append(['Month', 'Balance', 'Interest', 'Payment', 'Principal'])
ws.append([0, 250000, 0, 0, 0])
for row in range(3, 363):
    ws.append([row - 2, f'=B{row-1}-E{row}', f'=B{row-1}*0.05/12', 1342.05, f'=D{row}-C{row}'])
wb.save(sys.argv[1])
)";

}  // namespace

int main() {
  const support::TempWorkspace ws;
  const auto file = ws.root() / "loan.xlsx";
  support::python(MAKE_SCHEDULE, {file});
  std::size_t length = 0;
  const double described = bench::median_ms(
      RUNS, [&] { length = format_xlsx_context_for_llm(snapshot_xlsx(file).value()).size(); });
  if (length == 0) return 1;
  bench::report_bound({"a loan schedule of 360 rows described to the model", described}, TARGET_MS);
}
