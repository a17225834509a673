#pragma once

#include "tools/doc_subagent/create/creation.h"

namespace velmar_desktop::tools::document_create {

/// What the steps of one multi-step creation share.
struct Progress {
  /// Of all passes, whichever step they belong to.
  std::uint64_t failures = 0;
  std::vector<doc_subagent::audit::AttemptTiming> timings;
  /// What the accepted scripts raised.
  std::vector<std::string> raised;
};

/// Fills one sheet or section in up to five passes: a failed one is undone and tried again, and one
/// that was cut off is continued. Fails with the last error.
Result<> fill_item(const Creation& creation, const std::string& item, Progress& progress);

}  // namespace velmar_desktop::tools::document_create
