#pragma once

/// The record that a finished run leaves in its conversation's trail, and the reading of a trail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json_fwd.h"

namespace velmar_desktop::agent::audit {

struct FileAccess {
  std::string path;
  std::string tool;
};
struct FileModified {
  std::string path;
  std::string tool;
  std::vector<std::string> operations;
  std::optional<std::string> backup_path;
};
struct FileCreated {
  std::string path;
  std::string tool;
  std::uint64_t size_bytes = 0;
};
struct FileDeleted {
  std::string path;
  std::optional<std::string> backup_path;
};
struct WebSearchEntry {
  std::string query;
  std::uint32_t result_count = 0;
};
struct WebFetchEntry {
  std::string url;
};
struct ShellExecEntry {
  std::string command;
  /// -1 when it is not known.
  std::int32_t exit_code = 0;
};
struct CalcEntry {
  std::string expression;
  std::string result;
};
struct BrowserActionEntry {
  std::string url;
  std::string action;
};
struct SubagentEntry {
  std::string task;
  std::string model;
};
struct ToolErrorEntry {
  std::string tool;
  std::string error;
};

struct TurnAuditEntry {
  static Result<TurnAuditEntry> decode(const OrderedJson& value);
  OrderedJson to_json() const;

  std::string session_id;
  std::string conversation_id;
  /// How many model turns the run took, so the records of one trail may share a number.
  std::uint32_t turn = 0;
  std::string timestamp;
  std::vector<FileAccess> files_read;
  std::vector<FileModified> files_modified;
  std::vector<FileCreated> files_created;
  std::vector<FileDeleted> files_deleted;
  std::vector<WebSearchEntry> web_searches;
  std::vector<WebFetchEntry> web_fetches;
  std::vector<ShellExecEntry> shell_commands;
  std::vector<CalcEntry> calculations;
  std::vector<BrowserActionEntry> browser_actions;
  std::vector<std::string> memory_reads;
  std::vector<std::string> memory_writes;
  std::vector<SubagentEntry> subagents;
  std::vector<ToolErrorEntry> errors;
  std::string model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double credits = 0;
  /// It arrives later, on a line of its own.
  std::optional<std::string> summary;
};

/// The line that gives a record its summary, without the line break.
std::string summary_line(std::uint32_t turn, std::string_view summary);

/// The records in file order, each with its summary. Lines that do not decode are passed over.
std::vector<TurnAuditEntry> parse_trail(std::string_view text);
/// The most of a trail that is read: its records, each a run's, and the window's list of them take
/// some times its size in memory. Of a larger trail, the whole lines within it are read.
inline constexpr std::size_t MAX_TRAIL_BYTES = 4 << 20;

/// A conversation without a trail has no records.

Result<std::vector<TurnAuditEntry>> read_trail(const fs::path& workspace,
                                               std::string_view conversation_id);

}  // namespace velmar_desktop::agent::audit
