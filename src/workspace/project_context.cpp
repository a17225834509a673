/*
 * Flattens nested JSON objects into a list of dotted keys with their values, and words a single
 * value for display.
 */
#include "workspace/project_context.h"

#include "base/json.h"

namespace velmar_desktop::tools::project_context {

void flatten_keys(const Json& value, std::string_view prefix,
                  std::vector<std::pair<std::string, Json>>& out) {
  if (!value.is_object()) return;
  for (const auto& [name, held] : value.items()) {
    auto key = prefix.empty() ? name : fmt::format("{}.{}", prefix, name);
    // {"a": {"b": 1, "c": {}}} gives "a.b" with 1 and "a.c" with {}; arrays are kept whole.
    if (held.is_object() && !held.empty()) {
      flatten_keys(held, key, out);
    } else {
      out.emplace_back(std::move(key), held);
    }
  }
}

std::string display_value(const Json& value) {
  const auto text = base::as_string(value);
  return text ? fmt::format("\"{}\"", *text) : base::dump(value);
}

}  // namespace velmar_desktop::tools::project_context
