#pragma once

/// The parts of its input that a tool cannot do without. The errors are worded for the model.

#include "tools/tool.h"

namespace velmar_desktop::tools {

Result<std::string_view> required_string(const Json& input, std::string_view key);
/// The same, trimmed; a blank text is missing too.
Result<std::string_view> required_trimmed(const Json& input, std::string_view key);
/// The canonical path of the existing file or folder that the input's "path" names.
Result<fs::path> existing_path(const Json& input, const ToolContext& context);

}  // namespace velmar_desktop::tools
