#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/tool.h"

namespace velmar_desktop::tools {

/// Turns the name that the model chose into a running tool. It does not change once it is built.
class ToolRegistry {
 public:
  explicit ToolRegistry(std::vector<std::unique_ptr<Tool>> tools);

  /// In the registry's order.
  const std::vector<Json>& definitions() const { return definitions_; }

  /// Runs the tool of that name or legacy name; none when there is no such tool. An exception
  /// inside a tool becomes its failure. In debug mode the call is logged.
  std::optional<ToolResult> execute(std::string_view name, const Json& input,
                                    const ToolContext& context) const;

  /// Each legacy name, which stored conversations may still use, with the tool that serves it.
  static std::map<std::string_view, std::string_view> aliases();
  /// The input of a legacy call, in the shape that its tool takes.
  static Json transform_alias_input(std::string_view legacy_name, const Json& input);

 private:
  std::optional<ToolResult> execute_inner(std::string_view name, const Json& input,
                                          const ToolContext& context) const;
  const Tool* find(std::string_view name) const;

  std::vector<std::unique_ptr<Tool>> tools_;
  std::vector<Json> definitions_;
};

}  // namespace velmar_desktop::tools
