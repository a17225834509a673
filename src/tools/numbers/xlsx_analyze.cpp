/*
 * Offers three workbook analyses as one tool, with the input's `action` choosing which of them
 * runs. The whole input is passed on unchanged, so each analysis reads and checks its own fields,
 * and its result or failure is returned as it is.
 */
#include "tools/numbers/xlsx_analyze.h"

#include "embedded/tools/xlsx_analyze.json.h"
#include "tools/input.h"
#include "tools/numbers/xlsx_compare.h"
#include "tools/numbers/xlsx_stats.h"
#include "tools/numbers/xlsx_validate.h"

namespace velmar_desktop::tools::xlsx_analyze {

Json XlsxAnalyze::definition() const {
  return load_definition(embedded::tools_xlsx_analyze_json);
}

ToolResult XlsxAnalyze::execute(const Json& input, const ToolContext& context) const {
  const auto action = TRY(required_string(input, "action"));
  if (action == "compare") return xlsx_compare::XlsxCompare::execute(input, context);
  if (action == "validate") return xlsx_validate::XlsxValidate::execute(input, context);
  if (action == "stats") return xlsx_stats::XlsxStats::execute(input, context);
  return fail("Unknown action '{}'. Use compare, validate, or stats.", action);
}

}  // namespace velmar_desktop::tools::xlsx_analyze
