#pragma once

/// How both document tools tell the window, the audit trail and the model what became of a call.

#include "tools/doc_subagent/escalation.h"

namespace velmar_desktop::tools::doc_subagent {

/// The audit line of an operation whose attempts have just ended.
audit::DocumentAuditRecord audit_record(const Operation& operation, ScriptMode mode,
                                        const fs::path& target, std::string_view task,
                                        const Result<EscalationResult>& outcome);
/// Tells the window, drops the working copy and writes `record`.
void close_as_failed(const Operation& operation, const audit::DocumentAuditRecord& record);
/// `work` is "Edit" or "Creation".
void announce_success(const Operation& operation, std::string_view work,
                      const std::string& summary);

/// Relative to the workspace.
std::string shown_path(const fs::path& target, const fs::path& workspace);
/// "medium (first attempt)"
std::string model_note(const EscalationResult& result);
/// The end of a successful answer: a warning of too few formulas, the content when `input` asks for
/// it, and the file's card as the last line.
std::string answer_ending(const Operation& operation, const Json& input, const fs::path& target,
                          std::string_view card_message);

}  // namespace velmar_desktop::tools::doc_subagent
