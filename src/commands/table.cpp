#include "commands/chat.h"
#include "commands/command.h"
#include "commands/folders.h"
#include "commands/logs.h"

namespace velmar_desktop::commands {

std::span<const Command> command_table() {
  using enum Command::Mode;
  static constexpr Command TABLE[] = {
      {"chat_send", Async, chat_send},
      {"chat_stop", Async, chat_stop},
      {"chat_interject", Async, chat_interject},
      {"set_auth_token", Async, set_auth_token},

      {"write_log_line", Sync, write_log_line},
      {"get_log_path", Sync, get_log_path},
      {"get_traces_dir", Sync, get_traces_dir},
      {"list_trace_files", Sync, list_trace_files},

      {"check_path_exists", Sync, check_path_exists},
      {"ensure_dir", Sync, ensure_dir},
  };
  return TABLE;
}

}  // namespace velmar_desktop::commands
