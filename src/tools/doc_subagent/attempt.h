#pragma once

/// One attempt: a call of the model, a run of its script, and a look at the result.

#include "agent/audit/operations.h"
#include "base/log.h"
#include "tools/doc_subagent/llm.h"
#include "tools/doc_subagent/python_runner.h"

namespace velmar_desktop::tools::doc_subagent {

struct AttemptRequest {
  std::string message;
  std::string_view tier = MEDIUM_TIER;
  ScriptMode mode;
  llm::SubagentCallMeta meta;
};

struct SubagentSuccess {
  std::string summary;
  std::string script;
  /// What the script raised after it had done some of its work.
  std::vector<std::string> raised;
  audit::AttemptTiming timing;
};

struct AttemptFailure {
  /// Worded for the model's next attempt.
  std::string error;
  std::optional<std::string> failed_script;
  audit::AttemptTiming timing;
};

using AttemptOutcome = std::expected<SubagentSuccess, AttemptFailure>;

/// The steps that editing and creating share, and the record of how far they got.
class Attempt {
 public:
  /// Both must outlive the attempt.
  Attempt(const Operation& operation, const AttemptRequest& request);

  Result<llm::SubagentLlmResponse> ask_model();
  /// Makes `script` from a complete answer.
  Result<> take_script(std::string_view answer);
  /// Runs `script`. `tool` tags the lines of `log`.
  Result<> run_script(const base::Logger& log, std::string_view tool);
  /// Shows `progress`, and times what `check` gives.
  template <class Check>
  auto verify(std::string progress, const Check& check) {
    operation_.emit_doc_progress(std::move(progress));
    const auto start = base::now();
    auto verdict = check();
    timing_.verify_ms = base::millis_since(start);
    return verdict;
  }
  /// Ends the attempt with its summary or its error.
  AttemptOutcome finish(Result<std::string> summary);

  /// What the next attempt is shown when this one fails.
  std::optional<std::string> script;
  /// Recorded in place of the error's text.
  std::optional<std::string> error_kind;
  /// What the script raised.
  std::vector<std::string> raised;

 private:
  const Operation& operation_;
  const AttemptRequest& request_;
  base::Instant started_ = base::now();
  audit::AttemptTiming timing_;
};

/// Copies the token counts of an answer.
void record_usage(audit::AttemptTiming& timing, const llm::SubagentLlmResponse& answer);

}  // namespace velmar_desktop::tools::doc_subagent
