#include "commands/dispatcher.h"

#include <algorithm>

namespace velmar_desktop::commands {
namespace {

/// The argument that carries a file's bytes. As a tree of numbers, it could take gigabytes.
constexpr std::string_view BYTES_KEY = "data";

}  // namespace

void Dispatcher::invoke(std::string_view name, std::string args_json, Respond respond) const {
  const auto command = std::ranges::find(table_, name, &Command::name);
  if (command == table_.end()) return respond(fail("Command {} not found", name));

  auto answer = [this, command, args = std::move(args_json), respond = std::move(respond)](
                    const std::stop_token&) mutable { respond(run(*command, std::move(args))); };
  if (command->mode == Command::Mode::Sync) return answer({});
  core_.app.tasks().spawn(std::string(name), std::move(answer));
}

Result<Answer> Dispatcher::run(const Command& command, std::string args_json) const {
  auto args = base::parse_record_json(std::exchange(args_json, {}), BYTES_KEY);
  if (!args) return fail("invalid args for command `{}`: {}", command.name, args.error());
  const Call call(core_, core_.app.tasks().stop_token(), command.name, std::move(*args));

  Result<Answer> answer;
  TRY(with_context(base::catch_exceptions([&] { answer = command.body(call); }),
                   "Command failed unexpectedly"));
  return answer;
}

}  // namespace velmar_desktop::commands
