#include "tools/memory/project_context.h"

#include "base/text.h"
#include "tools/input.h"
#include "workspace/layout.h"
#include "workspace/project_context.h"

namespace velmar_desktop::tools::project_context {
namespace {

using Segments = std::span<const std::string_view>;

/// A missing or blank file is an empty store.
Result<Json> load_context(const fs::path& root) {
  const auto text = TRY(
      workspace::whole_state_file(root, workspace::project_context_path(root), MAX_STORE_BYTES));
  return base::parse_json(base::is_blank(text) ? "{}" : text);
}

Result<> save_context(const fs::path& root, const Json& store) {
  const auto path = workspace::project_context_path(root);
  const auto text = base::dump_pretty(store);
  if (text.size() > MAX_STORE_BYTES)
    return fail("the store would be larger than {} bytes", MAX_STORE_BYTES);
  // A store nested deeper than it can be read back would be lost whole.
  TRY(with_context(base::parse_json(text), "Failed to serialize"));
  TRY(with_context(workspace::create_state_dir(root, path.parent_path()),
                   "Failed to create directories"));
  return with_context(workspace::write_state_file(root, path, text), "Failed to write");
}

Result<> set_value(Json& store, Segments key, const Json& value) {
  if (key.size() > base::MAX_JSON_DEPTH)
    return fail("Key has more than {} segments", base::MAX_JSON_DEPTH);
  auto* current = &store;
  for (const auto segment : key.first(key.size() - 1)) {
    if (!current->is_object()) return fail("Cannot traverse into non-object at '{}'", segment);
    current = &*current->emplace(std::string(segment), Json::object()).first;
  }
  if (!current->is_object()) return fail("Cannot set key on non-object");
  (*current)[std::string(key.back())] = value;
  return {};
}

/// Also removes the objects that this leaves empty. False when there is no such key.
bool delete_value(Json& object, Segments key) {
  auto* held = base::find_member(object, key.front());
  if (held == nullptr) return false;
  const bool is_leaf = key.size() == 1;
  if (!is_leaf && !delete_value(*held, key.subspan(1))) return false;
  if (is_leaf || held->empty()) object.erase(std::string(key.front()));
  return true;
}

ToolResult set(const Json& input, const fs::path& root) {
  const auto key = TRY(required_trimmed(input, "key"));
  const auto& value = base::member(input, "value");
  if (value.is_null()) return fail("Missing required parameter: value");

  const auto lock = workspace::lock_state_files();
  auto store = load_context(root);
  if (!store) return fail("Failed to read context: {}", store.error());
  TRY(set_value(*store, base::split(key, "."), value));
  TRY(with_context(save_context(root, *store), "Failed to save context"));
  return ToolResult::success(fmt::format("Set {} = {}", key, base::dump(value)));
}

ToolResult get(const Json& input, const fs::path& root) {
  const auto key = TRY(required_trimmed(input, "key"));
  const auto store = load_context(root).value_or(Json());
  const auto* value = &store;
  for (const auto segment : base::split(key, ".")) {
    value = base::find_member(*value, segment);
    if (value == nullptr) return fail("Key '{}' not found", key);
  }
  return ToolResult::success(base::dump_pretty(*value));
}

ToolResult list(const fs::path& root) {
  std::vector<std::pair<std::string, Json>> entries;
  flatten_keys(load_context(root).value_or(Json()), "", entries);
  if (entries.empty()) return ToolResult::success("No project context entries.");
  std::string text = "Project context:\n";
  for (const auto& [key, value] : entries)
    text += fmt::format("- {}: {}\n", key, display_value(value));
  return ToolResult::success(std::move(text));
}

ToolResult remove(const Json& input, const fs::path& root) {
  const auto key = TRY(required_trimmed(input, "key"));
  const auto lock = workspace::lock_state_files();
  auto store = load_context(root).value_or(Json());
  if (!delete_value(store, base::split(key, "."))) return fail("Key '{}' not found", key);
  TRY(with_context(save_context(root, store), "Failed to save context"));
  return ToolResult::success(fmt::format("Deleted key '{}'", key));
}

}  // namespace

ToolResult ProjectContext::execute(const Json& input, const ToolContext& context) {
  const auto action = TRY(required_string(input, "action"));
  if (action == "set") return set(input, context.workspace);
  if (action == "get") return get(input, context.workspace);
  if (action == "list") return list(context.workspace);
  if (action == "delete") return remove(input, context.workspace);
  return fail("Unknown action '{}'. Use get, set, list, or delete.", action);
}

}  // namespace velmar_desktop::tools::project_context
