/*
 * Fills one sheet or section of the working copy by asking the model for a script, running it and
 * checking what it left, within a fixed budget of passes. Failures and continuations share that
 * budget: a failed script has the previous bytes put back, while a cut-off answer whose script
 * worked keeps its content and asks for the rest. Each pass takes a fresh snapshot, so its prompt
 * shows what earlier accepted passes wrote. Failure counts, timings and raised errors go into the
 * caller's Progress.
 */
#include "tools/doc_subagent/create/fill_step.h"

#include <algorithm>
#include <ranges>

#include "base/text.h"
#include "tools/doc_subagent/errors.h"
#include "tools/doc_subagent/script.h"

namespace velmar_desktop::tools::document_create {
namespace {

using namespace doc_subagent;

constexpr std::uint8_t MAX_PASSES = 5;
constexpr int MAX_CONTINUATIONS = 3;
constexpr std::uint32_t FILL_TOKENS = 32768;
/// The most that a sheet may have for the light tier.
constexpr snapshot::Position LIGHT_EXTENT = {.row = 14, .column = 7};
constexpr std::ptrdiff_t LIGHT_REFERENCES = 3;

// Takes the row of the last cell as the largest, which relies on the cells being sorted by row;
// columns can fall back from one row to the next, so they need the maximum. Cells at row 1, column
// 7 and row 3, column 2 give row 3, column 7.
snapshot::Position extent_of(const snapshot::SheetSnapshot* sheet) {
  snapshot::Position extent;
  if (sheet == nullptr) return extent;
  for (const auto at : sheet->cells | std::views::keys)
    extent = {at.row, std::max(extent.column, at.column)};
  return extent;
}

// Decided once, from the sheet as it stands before the first pass, and kept for all passes. A
// sheet of 14 rows and 7 columns with 3 references still gets the light tier; a 15th row, an 8th
// column or a fourth reference makes it medium. A file that cannot be read gets medium too.
std::string_view choose_tier(const Operation& operation, const std::string& item) {
  if (operation.format != DocFormat::Xlsx) return MEDIUM_TIER;
  const auto file = operation.snapshot();
  if (!file) return MEDIUM_TIER;
  const auto extent = extent_of(file->workbook()->find_sheet(item));
  const auto references = std::ranges::count_if(
      file->workbook()->named_ranges,
      [&](const auto& range) { return range.reference.contains(item + "!"); });
  const bool large = extent.row > LIGHT_EXTENT.row || extent.column > LIGHT_EXTENT.column ||
                     references > LIGHT_REFERENCES;
  const auto tier = large ? MEDIUM_TIER : LIGHT_TIER;
  LOG.info("[document_create] Fill {}: model={} ({}x{}, {} refs)", item, tier, extent.row,
           extent.column, references);
  return tier;
}

class FillStep {
 public:
  FillStep(const Creation& creation, const std::string& item, Progress& progress)
      : operation_(creation.operation),
        task_(creation.task),
        item_(item),
        progress_(progress),
        tier_(choose_tier(operation_, item)) {}

  Result<> run() {
    for (pass_ = 1; pass_ <= MAX_PASSES; ++pass_) {
      TRY(operation_.check_not_cancelled());
      audit::AttemptTiming timing{.attempt = pass_, .model = std::string(MEDIUM_TIER)};
      const auto answer = run_pass(timing);
      if (!answer) {
        last_error_ = answer.error();
        ++progress_.failures;
      } else if (answer->truncated() && continuations_ < MAX_CONTINUATIONS) {
        begin_continuation();
      } else {
        finish(std::move(timing));
        return {};
      }
    }
    LOG.warn("[document_create] Multi-step: sheet {} FAILED after {} iterations: {}", item_,
             MAX_PASSES, last_error_);
    // `last_error_` is set by now: at most three of the five passes can be continuations, so at
    // least two failed. Content from accepted continuations stays in the working copy.
    return std::unexpected(last_error_);
  }

 private:
  bool is_sheet() const { return operation_.format == DocFormat::Xlsx; }

  std::string fill_prompt(std::string_view state) const {
    if (is_sheet()) {
      return fmt::format(
          "Current workbook state:\n{}\n\nFill sheet \"{}\" with data, formulas, and formatting.\n"
          "Use named ranges from the snapshot for cross-sheet references.\n"
          "Match existing styles (see Formatting section above).\n\nFull task context:\n{}",
          state, item_, task_);
    }
    return fmt::format(
        "Current document state:\n{}\n\nFill section \"{}\" with content.\n"
        "Match existing document styles.\n\nFull task context:\n{}",
        state, item_, task_);
  }

  std::string continuation_prompt(std::string_view state) const {
    return fmt::format(
        "Current {} state:\n{}\n\nCONTINUE filling {} \"{}\". Some data is already present (see "
        "snapshot above).\nAdd ONLY the remaining data, formulas, and formatting that are still "
        "missing.\nDo NOT overwrite or duplicate existing content.\n\nThis is continuation pass "
        "#{} -- focus exclusively on what is NOT yet done.\n\nFull task context:\n{}",
        is_sheet() ? "workbook" : "document", state, is_sheet() ? "sheet" : "section", item_,
        continuations_, task_);
  }

  std::string prompt(std::string_view state) const {
    // Once part of the content is in, a failed pass is also retried with this prompt, under the
    // same number: the fill prompt would ask for the existing part again.
    if (continuations_ > 0) return continuation_prompt(state);
    if (pass_ == 1) return fill_prompt(state);
    // Without a continuation, a later pass exists only because the one before it failed, so there
    // is an error to show.
    return fmt::format("{}\n\nPrevious attempt failed with error:\n{}\n\nFix this error.",
                       fill_prompt(state), errors::parse_python_error(last_error_));
  }

  llm::SubagentCallMeta call_meta() const {
    return {.scope = continuations_ > 0 ? fmt::format("continue-{}-{}", item_, continuations_)
                                        : "fill-" + item_,
            .max_tokens = FILL_TOKENS,
            .attempt = pass_};
  }

  Result<llm::SubagentLlmResponse> run_pass(audit::AttemptTiming& timing) {
    const auto before = operation_.snapshot();
    const auto message = prompt(before ? before->describe() : "");
    const auto start = base::now();
    auto answer =
        TRY(llm::call_subagent_llm(operation_, system_prompt(operation_.format, ScriptMode::Edit),
                                   message, tier_, call_meta()));
    timing.llm_ms = base::millis_since(start);
    LOG.info(
        "[document_create] Multi-step fill {}: input={}, output={}, thinking~={}, stop={}, "
        "cont={}, duration={}ms",
        item_, answer.input_tokens, answer.output_tokens, answer.thinking_tokens,
        answer.stop_reason, continuations_, timing.llm_ms);

    const auto script = TRY(script_of(answer));
    // Taken just before the script runs. An error further up needs no restoring, since the pass
    // has not touched the working copy until here.
    const auto last_good = TRY(operation_.read());
    if (const auto applied = apply(script, before); !applied) {
      operation_.write(last_good);
      return std::unexpected(applied.error());
    }
    timing.total_ms = base::millis_since(start);
    // Everything after the model's answer counts as execution: 12000 ms in total with 9000 ms for
    // the call leave 3000 ms, extraction and checks included.
    timing.exec_ms = timing.total_ms - timing.llm_ms;
    record_usage(timing, answer);
    return answer;
  }

  Result<std::string> script_of(const llm::SubagentLlmResponse& answer) const {
    if (!answer.truncated()) {
      auto script = auto_fix_code(TRY(extract_python_code(answer.text)));
      TRY(validate_script(script));
      return script;
    }
    // A cut-off script is run only if it can be healed. The answer still counts as truncated
    // afterwards, which is how run() knows to ask for the rest.
    const auto script = auto_fix_code(
        TRY(with_context(extract_python_code(answer.text), "Truncated code extraction failed")));
    auto healed = heal_truncated_code(script);
    if (!healed) return fail("Code truncated, could not heal");
    LOG.info("[document_create] Fill {}: healed truncated code ({} -> {} lines)", item_,
             base::lines(script).size(), base::lines(*healed).size());
    return std::move(*healed);
  }

  Result<> apply(std::string_view script, const Result<Snapshot>& before) {
    const auto run = TRY(run_python_in_sandbox(operation_, script, ScriptMode::Edit));
    const auto& raised = run.non_fatal_errors;
    // Errors that a successful script got past fail the pass only when the file is blank or
    // unchanged. Otherwise they are kept in Progress and the pass can stand.
    if (!raised.empty() && (!run.success || nothing_was_written(operation_, before)))
      return execution_failure(run.feedback());
    if (!run.success) return std::unexpected(run.feedback());
    if (!item_is_there()) return fail("Verification failed for sheet {}", item_);
    progress_.raised.insert(progress_.raised.end(), raised.begin(), raised.end());
    return {};
  }

  bool item_is_there() const {
    const auto file = operation_.snapshot();
    // For a section it is enough that the document can be read; only a sheet is looked up by name
    // and must hold cells.
    if (!file || !is_sheet()) return file.has_value();
    const auto* sheet = file->workbook()->find_sheet(item_);
    return sheet != nullptr && !sheet->cells.empty();
  }

  void begin_continuation() {
    ++continuations_;
    operation_.emit_doc_progress(fmt::format("{} partially filled, continuing ({}/{})...", item_,
                                             continuations_, MAX_CONTINUATIONS));
    LOG.info("[document_create] Fill {}: truncated but executed OK, continuation {}", item_,
             continuations_);
  }

  void finish(audit::AttemptTiming timing) {
    const auto note =
        continuations_ > 0 ? fmt::format(" (after {} continuations)", continuations_) : "";
    operation_.emit_doc_progress(fmt::format("{} filled{}.", item_, note));
    progress_.timings.push_back(std::move(timing));
  }

  const Operation& operation_;
  const std::string& task_;
  const std::string& item_;
  Progress& progress_;
  // Has to stay declared after `operation_`, because its initializer reads that member and members
  // are initialized in order of declaration.
  std::string_view tier_;
  std::uint8_t pass_ = 1;
  int continuations_ = 0;
  std::string last_error_;
};

}  // namespace

Result<> fill_item(const Creation& creation, const std::string& item, Progress& progress) {
  return FillStep(creation, item, progress).run();
}

}  // namespace velmar_desktop::tools::document_create
