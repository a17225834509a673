#pragma once

/// The system texts that describe a run's situation to the model.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"

namespace velmar_desktop::agent::prompt {

/// The dynamic system prompt: history, memories, notes, documents, date and mode. A file that
/// cannot be read leaves its section out. It may prune the workspace's documents overview.
std::string build_dynamic_context(std::string_view workspace,
                                  const std::vector<std::string>& connected_services,
                                  bool read_only, const std::optional<std::string>& output_format,
                                  const std::optional<std::string>& session_prefix);

/// The end of `text` that fits into `budget` bytes, from the start of a line where there is one.
std::string_view cap_content(std::string_view text, std::size_t budget);

namespace step_prompts {

/// The system prompt of a plan's reasoning step.
std::string reasoning_prompt(std::string_view workspace, std::string_view session_log);

}  // namespace step_prompts
}  // namespace velmar_desktop::agent::prompt
