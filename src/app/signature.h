#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmar_desktop::app {

/// Checks a minisign signature of `data`, and gives its trusted comment, which the key has signed
/// as well. The signature and the key are the base64 of their files.
Result<std::string> verify_signature(std::string_view data, std::string_view signature,
                                     std::string_view public_key);

}  // namespace velmar_desktop::app
