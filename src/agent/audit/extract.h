#pragma once

/// What the audit can tell from a tool call's name, input and result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json_fwd.h"

namespace velmar_desktop::agent::audit {

enum class ToolCategory {
  Read,
  Modify,
  Create,
  Delete,
  Search,
  Fetch,
  Browser,
  Shell,
  Calc,
  Subagent,
  Python,
  Memory,
  Other,
};

ToolCategory classify_tool(std::string_view name);

/// Empty when the input names none.
std::string extract_path(const Json& input);
std::string extract_output_path(const Json& input);
/// 0 when the result tells none.
std::uint64_t extract_size(std::string_view result);
/// -1 for a failure that tells none.
std::int32_t extract_exit_code(std::string_view result, bool is_error);
/// The changes that an editing tool reports, one short text each.
std::vector<std::string> extract_operations(std::string_view result);
/// How many sources a search result lists.
std::uint32_t extract_result_count(std::string_view result);
/// The first file that a script saves.
std::optional<std::string> extract_python_file_path(std::string_view code);

/// The newest backup of a file that is named as the model named it.
std::optional<std::string> lookup_backup_path(std::string_view path, const fs::path& workspace);

}  // namespace velmar_desktop::agent::audit
