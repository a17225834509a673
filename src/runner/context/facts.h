#pragma once

/// What can be told from a conversation: for the router, and to outlast a compaction.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"

namespace velmar_desktop::agent::runner {

void add_unique(std::vector<std::string>& texts, std::string_view text);

/// None before the assistant has said or done anything.
std::optional<Json> build_router_context(std::span<const Json> messages);

/// The text, shortened, when it reads like a standing instruction. The core's own notes never do.
std::optional<std::string> extract_user_directive(std::string_view text);

/// The names of the files that tools were called on, each once.
std::vector<std::string> files_worked_on(std::span<const Json> messages);
/// Notes those files and the tools' errors in the workspace context.
void extract_facts_for_memory(std::span<const Json> messages, const fs::path& workspace);

/// "gmail" for "GMAIL_SEND_EMAIL"; none for a name that is not written like a connector's.
std::optional<std::string> connector_service_of(std::string_view tool);

/// A guess from the script: "Russian", "Chinese", "Arabic" or "English".
std::string_view detect_language(std::string_view text);

}  // namespace velmar_desktop::agent::runner
