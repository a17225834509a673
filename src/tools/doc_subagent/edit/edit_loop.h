#pragma once

#include "tools/doc_subagent/escalation.h"

namespace velmar_desktop::tools::document_edit {

inline constexpr base::Logger LOG("velmar_desktop::tools::document_edit");

/// What the model is shown of a file. It does not limit what a script may change.
struct EditScope {
  /// One of the seven names; "full" for any other text.
  std::string name() const;
  doc_subagent::snapshot::Focus focus(doc_subagent::DocFormat format) const;

  /// As the caller wrote it.
  std::string text;
  std::optional<std::string> target;
};

/// An edit that is ready for its first attempt.
struct Edit {
  const doc_subagent::Operation& operation;
  /// The user's file, from which each attempt starts.
  std::string_view original;
  const doc_subagent::Snapshot& before;
  EditScope scope;
  std::string message;
  /// Of the first two attempts.
  std::string_view tier;
};

/// Makes up to three attempts. After a success, the working copy holds the edited file.
Result<doc_subagent::EscalationResult> execute_with_escalation(const Edit& edit);

}  // namespace velmar_desktop::tools::document_edit
