#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/command.h"

namespace velmar_desktop::commands {

/// Carries the window's invocations to the bodies of a table of commands.
class Dispatcher {
 public:
  using Respond = std::move_only_function<void(Result<Answer>)>;

  /// Running commands refer to the dispatcher, so join the application's tasks before it ends.
  Dispatcher(Core core, std::span<const Command> table) : core_(std::move(core)), table_(table) {}

  /// Calls `respond` exactly once: before it returns for a sync or an unknown command, and later,
  /// from another thread, for an async one. `args_json` is the text of the arguments' object.
  void invoke(std::string_view name, std::string args_json, Respond respond) const;

  const Core& core() const { return core_; }

 private:
  Result<Answer> run(const Command& command, std::string args_json) const;

  Core core_;
  std::span<const Command> table_;
};

}  // namespace velmar_desktop::commands
