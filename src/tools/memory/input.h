#pragma once

#include "base/json.h"
#include "base/text.h"

namespace velmar_desktop::tools {

/// The text under `key`, which points into `input`.
inline Result<std::string_view> required_text(const Json& input, std::string_view key) {
  if (const auto text = base::get_string(input, key)) return *text;
  return fail("Missing required parameter: {}", key);
}

/// The same, trimmed; a blank text is missing too.
inline Result<std::string_view> required_trimmed(const Json& input, std::string_view key) {
  const auto text = base::trim(TRY(required_text(input, key)));
  if (text.empty()) return fail("Missing required parameter: {}", key);
  return text;
}

}  // namespace velmar_desktop::tools
