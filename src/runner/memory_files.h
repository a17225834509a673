#pragma once

/// The short, bounded notes that runs leave in `.velmar/` for later runs. A note that cannot be
/// written is lost without a word.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"

namespace velmar_desktop::agent::runner {

struct SessionLogEntry {
  std::string_view user_message;
  std::string_view answer;
  std::vector<std::string> tools;
  std::vector<std::string> memory_keys;
};

/// Adds the entry to the session's log, and drops the older half of a log that has grown large.
void append_session_log(const fs::path& workspace, std::string_view session_id,
                        const SessionLogEntry& entry);

/// The text of a memory file with a recap added at its end.
std::string add_session_recap(std::string_view memory, std::string_view recap,
                              const std::vector<std::string>& file_names);
/// The text of a memory file with only its last `keep` recaps. All else in it stays.
std::string rotate_session_recaps(std::string_view memory, std::size_t keep);

/// The most of `workspace_context.md` that is read or changed. Velmar keeps the file far smaller; a
/// larger one has other authors, and its lines past this are not taken for directives.
inline constexpr std::size_t WORKSPACE_CONTEXT_READ_BYTES = 16 << 10;

/// `text` with a blank for each line break.
std::string on_one_line(std::string_view text);
/// Adds a line to `workspace_context.md` unless it is there. Older lines make room for it, errors
/// and directives last.
void append_workspace_context(const fs::path& workspace, std::string_view line);
/// The same for "[<kind>] [<today>] <text>".
void append_dated_note(const fs::path& workspace, std::string_view kind, std::string_view text);

/// The working-memory notes of `workspace`, each cut and under its name; none when there are none.
std::optional<std::string> recover_working_memory(const fs::path& workspace);

}  // namespace velmar_desktop::agent::runner
