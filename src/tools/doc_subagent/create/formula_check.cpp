/*
 * Scans a workbook for formulas whose stored value is an error and has the model repair them, in a
 * loop of scan, prompt and fix on the working copy. check_formulas stops at the first scan without
 * errors, when a fix left the errors as they were, when a fix fails, or after three passes; the
 * outcome goes only to the log. A failing scan carries its list as the error text, which feeds the
 * prompt and also serves as the mark of progress.
 */
#include <algorithm>
#include <array>
#include <ranges>

#include "base/text.h"
#include "documents/snapshot/formula_eval.h"
#include "tools/doc_subagent/create/creation.h"
#include "tools/doc_subagent/script.h"

namespace velmar_desktop::tools::document_create {
namespace {

using namespace doc_subagent;

constexpr std::uint8_t MAX_PASSES = 3;
constexpr std::uint32_t FIX_TOKENS = 4096;
constexpr std::size_t LOGGED_ERROR_BYTES = 200;
constexpr std::array ERROR_VALUES = {"#REF!", "#VALUE!", "#NAME?", "#DIV/0!", "#NULL!", "#N/A"};

bool is_error_value(std::string_view value) {
  // A prefix is enough, so text that follows the error code does not hide it.
  return std::ranges::any_of(ERROR_VALUES, [&](auto error) { return value.starts_with(error); });
}

/// The counts of a workbook without errors, or its errors.
Result<std::string> scan_formulas(const Result<Snapshot>& file) {
  if (!file) return fail("Failed to read file for formula verification: {}", file.error());
  // Takes for granted that there is a workbook, so only a spreadsheet may come here.
  const auto& sheets = file->workbook()->sheets;
  formula_eval::Evaluator evaluator(sheets);
  std::vector<std::string> errors;
  std::size_t formulas = 0;
  std::size_t evaluated = 0;
  for (const auto& sheet : sheets) {
    for (const auto& cell : sheet.cells | std::views::values) {
      if (!cell.formula) continue;
      ++formulas;
      // Only stored errors make the scan fail. A formula that the evaluator cannot work out just
      // stays out of the second count: 10 formulas of which it manages 7 pass as "10 formulas
      // checked, 7 evaluated OK".
      if (is_error_value(cell.value)) {
        errors.push_back(fmt::format("{}!{}: formula `{}` = {} (error)", sheet.name, cell.cell_ref,
                                     *cell.formula, cell.value));
      } else if (evaluator.evaluate_formula(*cell.formula, sheet.name)) {
        ++evaluated;
      }
    }
  }
  if (errors.empty())
    return fmt::format("{} formulas checked, {} evaluated OK", formulas, evaluated);
  return fail("Found {} formula error(s):\n{}", errors.size(), base::join(errors, "\n"));
}

std::string fix_message(const Result<Snapshot>& file, std::string_view errors) {
  return fmt::format(
      "The spreadsheet has formula errors. Fix ONLY the broken formulas. Keep all other data, "
      "styles, and formatting unchanged.\n\nCurrent file state:\n{}\n\nErrors found:\n{}\n\n"
      "Write Python code to fix these specific formula errors. The workbook is already loaded as "
      "`wb`.",
      file ? file->describe() : "", errors);
}

Result<> run_fix(const Operation& operation, std::string_view script) {
  const auto verified = TRY(with_context(operation.read(), "Fix execution error"));
  const auto run = run_python_in_sandbox(operation, script, ScriptMode::Edit);
  if (run && run->success) return {};
  // Reached both when the sandbox gave no result and when the script did not succeed, as either
  // may have left a half-changed file.
  operation.write(verified);
  if (!run) return fail("Fix execution error: {}", run.error());
  return fail("Fix script failed: {}", run->standard_error);
}

Result<> apply_fix(const Operation& operation, std::string_view message, std::uint8_t pass) {
  const llm::SubagentCallMeta meta{
      .scope = fmt::format("fix-formulas-{}", pass), .max_tokens = FIX_TOKENS, .attempt = pass};
  const auto prompt = system_prompt(operation.format, ScriptMode::Edit);
  const auto answer =
      TRY(with_context(llm::call_subagent_llm(operation, prompt, message, MEDIUM_TIER, meta),
                       "Fix LLM call failed"));
  const auto script = extract_python_code(answer.text);
  if (!script) return fail("No Python code in fix response");
  return run_fix(operation, *script);
}

}  // namespace

void check_formulas(const Operation& operation) {
  std::string previous_errors;
  for (std::uint8_t pass = 1; pass <= MAX_PASSES; ++pass) {
    const auto file = operation.snapshot();
    const auto scan = scan_formulas(file);
    if (scan) return LOG.info("[document_create] Formula verification passed: {}", *scan);
    // Cannot hold in the first pass, as the error text is never empty. The text names formula and
    // value, so a fix that changes either one in a broken cell counts as progress and the next fix
    // is tried.
    if (scan.error() == previous_errors)
      return LOG.warn("[document_create] Formula errors unchanged after fix, giving up");

    previous_errors = scan.error();
    LOG.warn("[document_create] Formula errors (attempt {}/{}): {}", pass, MAX_PASSES,
             base::cut_bytes(scan.error(), LOGGED_ERROR_BYTES));
    const auto fixed = apply_fix(operation, fix_message(file, scan.error()), pass);
    // A failed fix ends the check at once, even when passes are left.
    if (!fixed) return LOG.warn("[document_create] {}", fixed.error());
    LOG.info("[document_create] Fix attempt {} applied", pass);
  }
}

}  // namespace velmar_desktop::tools::document_create
