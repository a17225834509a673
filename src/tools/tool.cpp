/*
 * Builds the backend client from a call's context and parses embedded tool definitions.
 */
#include "tools/tool.h"

namespace velmar_desktop::tools {

std::optional<backend::Client> ToolContext::backend() const {
  if (!proxy_url || !auth_token) return std::nullopt;
  return backend::Client{*proxy_url, *auth_token};
}

Json load_definition(std::string_view json_text) {
  // Text that is not valid JSON throws here.
  return base::parse_json(json_text).value();
}

}  // namespace velmar_desktop::tools
