#include "tools/memory/memory.h"

#include "base/text.h"
#include "embedded/tools/memory.json.h"
#include "tools/input.h"
#include "tools/memory/memory_save.h"
#include "tools/memory/project_context.h"
#include "tools/memory/working_memory.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::memory {
namespace {

Result<std::string> read_user_memory(const fs::path& path) {
  return TRY(workspace::read_user_file(path, workspace::MAX_MEMORY_FILE_BYTES)).value_or("");
}

ToolResult read_memory(std::string_view scope, const ToolContext& context) {
  const auto path = TRY(memory_save::memory_path(scope, context.workspace));
  auto text = TRY(with_context(
      scope == "user"
          ? read_user_memory(path)
          : workspace::read_state_file(context.workspace, path, workspace::MAX_MEMORY_FILE_BYTES),
      "Failed to read memory"));
  if (base::is_blank(text)) text = fmt::format("No {} memory saved yet.", scope);
  return ToolResult::success(std::move(text));
}

ToolResult use_memory_file(std::string_view scope, std::string_view action, const Json& input,
                           const ToolContext& context) {
  if (base::is_one_of(action, {"read", "get"})) return read_memory(scope, context);
  if (base::is_one_of(action, {"write", "save"}))
    return memory_save::MemorySave::execute(input, context);
  return fail("For scope '{}', use action 'read' or 'write'.", scope);
}

ToolResult use_project_context(std::string_view action, Json input, const ToolContext& context) {
  if (!base::is_one_of(action, {"set_key", "get_key", "list_keys", "delete_key"})) {
    return fail(
        "For scope 'project_context', use action 'set_key', 'get_key', 'list_keys', or "
        "'delete_key'.");
  }
  input["action"] = action.substr(0, action.find('_'));
  return project_context::ProjectContext::execute(input, context);
}

}  // namespace

Json Memory::definition() const {
  return load_definition(embedded::tools_memory_json);
}

ToolResult Memory::execute(const Json& input, const ToolContext& context) const {
  const auto scope = TRY(required_string(input, "scope"));
  const auto action = TRY(required_string(input, "action"));
  if (scope == "user" || scope == "project") return use_memory_file(scope, action, input, context);
  if (scope == "project_context") return use_project_context(action, input, context);
  if (scope == "session") return working_memory::WorkingMemory::execute(input, context);
  return fail("Unknown scope '{}'. Use 'user', 'project', 'project_context', or 'session'.", scope);
}

}  // namespace velmar_desktop::tools::memory
