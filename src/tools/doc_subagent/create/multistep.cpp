/*
 * Builds a new document in steps. A first script lays down a bare skeleton, the sheet names or
 * headings found in it become the plan, and fill_all then has the plan's items filled one after
 * another. One Progress runs through the whole of it and gathers failures, timings and raised
 * errors. A failed skeleton is not an error in itself: what decides is whether a plan can be read
 * back, and an empty plan hands the task to the one-script way.
 */
#include "base/text.h"
#include "tools/doc_subagent/create/fill_step.h"

namespace velmar_desktop::tools::document_create {
namespace {

using namespace doc_subagent;

constexpr std::size_t SUMMARY_BYTES = 500;
constexpr std::uint64_t MAX_FAILURES = 4;

// The outcome by plan item. Items that were not reached before the failure limit stand in neither
// list.
struct Tally {
  std::vector<std::string> filled;
  /// Each with its last error.
  std::vector<std::string> failed;
};

// Returns a Progress and not a Result, since a failed skeleton must not end the run. It counts as
// the first of MAX_FAILURES instead.
Progress create_skeleton(const Creation& creation) {
  const auto& operation = creation.operation;
  const auto message = fmt::format(
      "Create ONLY the document skeleton -- sheet names, header rows, column widths, freeze panes, "
      "and named ranges. Generate MINIMAL code. Do NOT add any data, formulas, or content values."
      "\n\nTask summary (structure only):\n{}",
      base::shorten(creation.task, SUMMARY_BYTES));
  const auto outcome = try_create_subagent(
      operation, {message, MEDIUM_TIER, ScriptMode::Create, {.scope = "create"}});
  if (!outcome) {
    LOG.info("[document_create] Multi-step: structure FAILED (continuing without): {}",
             outcome.error().error);
    operation.emit_doc_progress("Structure skipped, continuing...");
    return {.failures = 1, .timings = {outcome.error().timing}};
  }
  operation.emit_doc_progress("Structure created.");
  LOG.info("[document_create] Multi-step: structure OK");
  return {.timings = {outcome->timing}, .raised = outcome->raised};
}

/// The sheets or the headings of the skeleton.
std::vector<std::string> read_plan(const Operation& operation) {
  std::vector<std::string> plan;
  const auto skeleton = operation.snapshot();
  // Without a snapshot the plan stays empty, which the caller takes as having no skeleton.
  if (!skeleton) return plan;
  if (const auto* workbook = skeleton->workbook()) {
    for (const auto& sheet : workbook->sheets) plan.push_back(sheet.name);
    return plan;
  }
  for (const auto& paragraph : skeleton->document()->paragraphs) {
    // The prefix takes in all levels, so "Heading 1" and "Heading 2" paragraphs become separate
    // items, in document order.
    if (paragraph.style.starts_with("Heading")) plan.push_back(paragraph.text);
  }
  return plan;
}

// Takes a copy because the items are quoted in place; fill_all needs the plain names.
void log_plan(std::vector<std::string> plan) {
  for (auto& item : plan) item = base::json_quote(item);
  LOG.info("[document_create] Multi-step: {} sheets/sections to fill: [{}]", plan.size(),
           base::join(plan, ", "));
}

Result<Tally> fill_all(const Creation& creation, const std::vector<std::string>& plan,
                       Progress& progress) {
  Tally tally;
  for (std::size_t index = 0; index < plan.size(); ++index) {
    // Tested before an item is begun. After a failed skeleton, which counts as one, three more
    // failures bring the count to 4 and the remaining items are left out.
    if (progress.failures >= MAX_FAILURES) {
      LOG.warn("[document_create] Global failure limit reached ({}/{}), stopping",
               progress.failures, MAX_FAILURES);
      break;
    }
    const auto& item = plan[index];
    creation.operation.emit_doc_progress(
        fmt::format("Filling {} ({}/{})...", item, index + 1, plan.size()));
    const auto filled = fill_item(creation, item, progress);
    // Comes before the outcome is recorded, so that an item cut short by a cancellation does not
    // count as failed. The whole tally is then given up.
    TRY(creation.operation.check_not_cancelled());
    if (filled) {
      tally.filled.push_back(item);
    } else {
      tally.failed.push_back(item + ": " + filled.error());
    }
  }
  return tally;
}

// `total` is the size of the plan, so items that were not reached also make the result partial:
// with 2 filled and 1 failed out of 6, it reads 2/6 and names one failure.
std::string result_message(const Operation& operation, const Tally& tally, std::size_t total) {
  if (tally.filled.size() == total) {
    return fmt::format("Multi-step: {0}/{0} sheets filled. {1}", total,
                       compute_quality_summary(operation));
  }
  return fmt::format("Partial result: {}/{} sheets filled ({}). Failed: {}", tally.filled.size(),
                     total, base::join(tally.filled, ", "), base::join(tally.failed, "; "));
}

}  // namespace

Result<EscalationResult> execute_multistep(const Creation& creation) {
  const auto& operation = creation.operation;
  operation.emit_doc_progress("Creating structure...");
  TRY(operation.check_not_cancelled());
  auto progress = create_skeleton(creation);
  TRY(operation.check_not_cancelled());

  const auto plan = read_plan(operation);
  // A skeleton script that succeeded but left no headings ends up here too.
  if (plan.empty()) {
    LOG.info("[document_create] No structure created, falling back to oneshot");
    operation.emit_doc_progress("Falling back to single-step creation...");
    return execute_oneshot_with_escalation(creation);
  }
  log_plan(plan);
  const auto tally = TRY(fill_all(creation, plan, progress));
  LOG.info("[document_create] Multi-step result: {}/{} OK, {} failures total", tally.filled.size(),
           plan.size(), progress.failures);

  const auto message = result_message(operation, tally, plan.size());
  if (tally.filled.empty()) return fail("Multi-step: all steps failed. {}", message);
  // The attempt count is the number of items tried. It is capped before the cast, because 300
  // would otherwise wrap round to 44.
  return EscalationResult{.model_used = std::string(MEDIUM_TIER),
                          .message = message + stopped_early_note(progress.raised),
                          .timings = std::move(progress.timings),
                          .attempt_count = static_cast<std::uint8_t>(std::min<std::size_t>(
                              tally.filled.size() + tally.failed.size(), UINT8_MAX))};
}

}  // namespace velmar_desktop::tools::document_create
