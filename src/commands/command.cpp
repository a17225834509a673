#include "commands/command.h"

namespace velmar_desktop::commands {

Result<const OrderedJson*> Call::find(std::string_view key, bool optional) const {
  static const OrderedJson null;
  if (args_.is_array()) {
    return invalid(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_, key));
  }
  if (const auto found = args_.find(std::string(key)); found != args_.end()) return &*found;
  if (optional) return &null;
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::unexpected<std::string> Call::invalid(std::string_view key, std::string_view reason) const {
  return fail("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

}  // namespace velmar_desktop::commands
