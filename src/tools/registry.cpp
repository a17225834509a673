/*
 * Finds a tool by its current name, or else by a legacy name, and runs it behind a guard that
 * turns exceptions into failures and repairs invalid UTF-8. The public `execute` wraps this lookup
 * with timing and debug logging.
 */
#include "tools/registry.h"

#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"

namespace velmar_desktop::tools {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools");
constexpr std::size_t LOGGED_BYTES = 500;

// A null tool gives none, so a legacy name whose tool is not registered looks the same to the
// caller as an unknown name.
std::optional<ToolResult> run(const Tool* tool, const Json& input, const ToolContext& context) {
  if (tool == nullptr) return std::nullopt;
  ToolResult result;
  const auto ended = base::catch_exceptions([&] { result = tool->execute(input, context); });
  if (!ended) return ToolResult(fail("Tool failed unexpectedly: {}", ended.error()));
  if (!base::is_valid_utf8(result.content)) result.content = base::to_valid_utf8(result.content);
  return result;
}

}  // namespace

ToolRegistry::ToolRegistry(std::vector<std::unique_ptr<Tool>> tools) : tools_(std::move(tools)) {
  // `find` relies on both vectors having the same order: the definition at an index names the tool
  // at that index.
  for (const auto& tool : tools_) definitions_.push_back(tool->definition());
}

std::optional<ToolResult> ToolRegistry::execute(std::string_view name, const Json& input,
                                                const ToolContext& context) const {
  const auto start = base::now();
  auto result = execute_inner(name, input, context);
  // An unknown name has no result and is not logged here.
  if (result && context.debug) {
    LOG.info("[tool] {} | {}ms | err={} | in: {} | out: {}", name, base::millis_since(start),
             result->is_error, base::shorten(base::dump(input), LOGGED_BYTES),
             base::shorten(result->content, LOGGED_BYTES));
  }
  return result;
}

std::optional<ToolResult> ToolRegistry::execute_inner(std::string_view name, const Json& input,
                                                      const ToolContext& context) const {
  // A registered name wins over an equal legacy name.
  if (const auto* tool = find(name)) return run(tool, input, context);

  const auto legacy = aliases();
  const auto alias = legacy.find(name);
  if (alias == legacy.end()) return std::nullopt;
  LOG.debug("Alias redirect: {} -> {}", name, alias->second);
  // The input is converted by the legacy name, since that decides which shape the caller used.
  return run(find(alias->second), transform_alias_input(name, input), context);
}

const Tool* ToolRegistry::find(std::string_view name) const {
  for (std::size_t i = 0; i < tools_.size(); ++i) {
    if (base::get_string(definitions_[i], "name") == name) return tools_[i].get();
  }
  return nullptr;
}

}  // namespace velmar_desktop::tools
