#pragma once

#include <string_view>

namespace velmar_desktop::tools::show_file {

/// The MIME type for a lower-cased extension without its dot; "application/octet-stream" for one
/// that is not known.
std::string_view mime_from_ext(std::string_view extension);

}  // namespace velmar_desktop::tools::show_file
