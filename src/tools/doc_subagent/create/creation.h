#pragma once

/// The steps that build a new file in an operation's working copy, from the outermost inwards.

#include "tools/doc_subagent/escalation.h"

namespace velmar_desktop::tools::document_create {

inline constexpr base::Logger LOG("velmar_desktop::tools::document_create");

struct Creation {
  const doc_subagent::Operation& operation;
  /// The whole instruction for the model.
  std::string task;
  std::string document_type;
};

/// Has a skeleton made, then fills it sheet by sheet or section by section. One filled item is a
/// success. Without a skeleton, the file is created in one step.
Result<doc_subagent::EscalationResult> execute_multistep(const Creation& creation);

/// Up to three attempts at one script for the whole file.
Result<doc_subagent::EscalationResult> execute_oneshot_with_escalation(const Creation& creation);

/// One attempt. It leaves the file as the script wrote it, also after a failure.
doc_subagent::AttemptOutcome try_create_subagent(const doc_subagent::Operation& operation,
                                                 const doc_subagent::AttemptRequest& request);

/// Has the model mend the formulas whose stored result is an error. Nothing here fails; a fix that
/// goes wrong is undone.
void check_formulas(const doc_subagent::Operation& operation);

/// Refuses a file that is broken, has no content or has an empty sheet.
Result<> verify_created_file(const doc_subagent::Operation& operation);
/// One line that counts what the file holds.
std::string compute_quality_summary(const doc_subagent::Operation& operation);
/// Whether the file has no content, or the content of `before`.
bool nothing_was_written(const doc_subagent::Operation& operation,
                         const Result<doc_subagent::Snapshot>& before);

}  // namespace velmar_desktop::tools::document_create
