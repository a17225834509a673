#pragma once

#include "tools/doc_subagent/attempt.h"
#include "tools/doc_subagent/script_cache.h"

namespace velmar_desktop::tools::doc_subagent {

inline constexpr std::uint8_t MAX_ATTEMPTS = 3;

struct EscalationResult {
  /// A tier.
  std::string model_used;
  std::string message;
  std::vector<audit::AttemptTiming> timings;
  bool escalated = false;
  std::uint8_t attempt_count = 0;
};

/// Up to three attempts at one task. The first is shown a script that worked before, the others
/// the last failure, and the third asks for a stronger model.
class Escalation {
 public:
  /// `first` is the bare task; `key_text` says which tasks are of its kind.
  Escalation(const Operation& operation, AttemptRequest first, std::string key_text);

  AttemptRequest next_request() const;
  /// Takes the outcome of that request. A success ends the escalation, and its script is kept as
  /// an example.
  std::optional<EscalationResult> settle(AttemptOutcome outcome);

  const std::string& last_error() const { return last_error_; }
  /// The failure after the third attempt.
  std::unexpected<std::string> exhausted() const;

 private:
  std::string example() const;
  std::string retry_feedback() const;
  std::string escalation_feedback() const;
  std::string code_demand(std::string_view emphasis) const;

  const fs::path& workspace_;
  AttemptRequest first_;
  script_cache::TaskKind kind_;
  std::vector<audit::AttemptTiming> timings_;
  std::string last_error_;
  std::optional<std::string> last_script_;
};

}  // namespace velmar_desktop::tools::doc_subagent
