/*
 * Binds the name of each command to its handler and its mode. The handlers come from the headers
 * included here and are all stored as one type, taking a `Call` and giving a `Result<Answer>`.
 * Callers get a view of the whole table, whose rows are constant.
 */
#include "commands/attachments.h"
#include "commands/browser.h"
#include "commands/chat.h"
#include "commands/command.h"
#include "commands/files.h"
#include "commands/folders.h"
#include "commands/logs.h"
#include "commands/records.h"
#include "commands/settings.h"

namespace velmar_desktop::commands {

// The names are plain text, so renaming a handler does not rename its command: whoever calls by
// the old name still reaches it.
std::span<const Command> command_table() {
  using enum Command::Mode;
  // Static, because the returned span only points at the rows and they must outlive the call. C++
  // builds the array once, even when several threads arrive first together.
  static const Command TABLE[] = {
      {"chat_send", Async, chat_send},
      {"chat_stop", Async, chat_stop},
      {"chat_interject", Async, chat_interject},
      {"init_search_index", Async, init_search_index},
      {"set_auth_token", Async, set_auth_token},

      {"write_log_line", Sync, write_log_line},
      {"get_log_path", Sync, get_log_path},
      {"get_traces_dir", Sync, get_traces_dir},
      {"list_trace_files", Sync, list_trace_files},

      {"check_path_exists", Sync, check_path_exists},
      {"ensure_dir", Sync, ensure_dir},

      {"select_folder", Async, select_folder},
      {"save_file_dialog", Async, save_file_dialog},
      {"open_file", Async, open_file},
      {"show_in_finder", Async, show_in_finder},
      {"read_file_bytes", Async, read_file_bytes},
      {"write_file_bytes", Async, write_file_bytes},

      {"copy_file_to_workspace", Async, copy_file_to_workspace},
      {"cleanup_old_attachments", Async, cleanup_old_attachments},
      {"read_memory_files", Async, read_memory_files},
      {"set_file_history_config", Async, set_file_history_config},
      {"set_audit_config", Async, set_audit_config},
      {"read_audit_trail", Async, read_audit_trail},
      {"list_file_history", Async, list_file_history},
      {"file_history_usage", Async, file_history_usage},

      {"browser_open", Async, browser_open},
      {"browser_close", Async, browser_close},
      {"browser_navigate_to", Async, browser_navigate_to},
      {"browser_go_back", Async, browser_go_back},
      {"browser_go_forward", Async, browser_go_forward},
      {"browser_reload", Async, browser_reload},
      {"browser_update_bounds", Async, browser_update_bounds},

      {"power_hold", Sync, power_hold},
      {"power_release", Sync, power_release},
      {"power_status", Sync, power_status},
  };
  // The span takes its length from the array, so a new row needs no count kept elsewhere.
  return TABLE;
}

}  // namespace velmar_desktop::commands
