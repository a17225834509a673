#pragma once

#include <string>
#include <string_view>

namespace velmar_desktop::tools::doc_subagent::errors {

/// What Python wrote to standard error, condensed for the model: the error of the last traceback
/// and its frames outside the libraries. Without a traceback, the end of the text.
std::string parse_python_error(std::string_view output);

}  // namespace velmar_desktop::tools::doc_subagent::errors
