#include "tools/input.h"

#include "base/text.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools {

Result<std::string_view> required_string(const Json& input, std::string_view key) {
  if (const auto text = base::get_string(input, key)) return *text;
  return fail("Missing required parameter: {}", key);
}

Result<std::string_view> required_trimmed(const Json& input, std::string_view key) {
  const auto text = base::trim(TRY(required_string(input, key)));
  if (text.empty()) return fail("Missing required parameter: {}", key);
  return text;
}

Result<fs::path> existing_path(const Json& input, const ToolContext& context) {
  const auto path = TRY(required_string(input, "path"));
  return TRY(validate_path(path, context.workspace)).path;
}

}  // namespace velmar_desktop::tools
