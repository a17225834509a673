#pragma once

#include <string>
#include <string_view>

namespace base {

/// `bytes` as UTF-8, with U+FFFD for what does not decode. `label` means what it means on the web:
/// "iso-8859-1" is windows-1252, and one that browsers do not know is UTF-8.
std::string decode_charset(std::string_view bytes, std::string_view label);

}  // namespace base
