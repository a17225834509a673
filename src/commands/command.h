#pragma once

/// What the body of a command gets and gives.

#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/record.h"
#include "platform/app_handle.h"
#include "power/power.h"
#include "state/app_state.h"

namespace velmar_desktop::commands {

/// What commands work on. It outlives every call.
struct Core {
  platform::AppHandle& app;
  state::SharedState state;
  std::shared_ptr<power::PowerState> power = std::make_shared<power::PowerState>();
};

/// A command's value as JSON text; null for one that only reports success.
struct Answer {
  static Answer of(const Json& value) { return {base::dump(value)}; }
  static Answer of_record(const OrderedJson& value) { return {base::dump(value)}; }

  std::string json = "null";
};

/// One invocation.
class Call {
 public:
  Call(const Core& core, std::stop_token stop, std::string_view command, OrderedJson args)
      : core(core), stop(std::move(stop)), command_(command), args_(std::move(args)) {}

  /// Decodes an argument strictly; only an optional may be left out. A body takes all its
  /// arguments before it does anything else.
  template <class T>
  Result<T> arg(std::string_view key) const {
    const auto* value = TRY(find(key, base::is_optional<T>));
    auto decoded = base::decode<T>(*value);
    if (!decoded) return invalid(key, decoded.error());
    return decoded;
  }

  const Core& core;
  /// Fires when the application quits.
  const std::stop_token stop;

 private:
  Result<const OrderedJson*> find(std::string_view key, bool optional) const;
  std::unexpected<std::string> invalid(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  OrderedJson args_;
};

struct Command {
  enum class Mode {
    Sync,   ///< short: it runs on the thread that invoked it
    Async,  ///< it runs as a task of its own
  };

  std::string_view name;
  Mode mode;
  std::function<Result<Answer>(const Call&)> body;
};

/// Every command that the window may call.
std::span<const Command> command_table();

}  // namespace velmar_desktop::commands
