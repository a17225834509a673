#pragma once

/// From the model's answer to a script that is worth running.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmar_desktop::tools::doc_subagent {

inline constexpr std::string_view NO_CODE_FOUND = "No Python code found";

/// A fenced block, or the whole answer when that begins like code.
Result<std::string> extract_python_code(std::string_view answer);
/// Drops the lines that the wrapper takes care of, and spells mathematical signs as operators.
std::string auto_fix_code(std::string_view script);
/// Refuses a script that cannot work, with all its problems.
Result<> validate_script(std::string_view script);
/// A script that was cut off, back to its last complete top-level statement. None when too little
/// of it is complete.
std::optional<std::string> heal_truncated_code(std::string_view script);

}  // namespace velmar_desktop::tools::doc_subagent
