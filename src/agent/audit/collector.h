#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/audit/entry.h"
#include "backend/client.h"
#include "base/json.h"
#include "base/tasks.h"

namespace velmar_desktop::agent::audit {

/// One tool call. It is open for as long as its result is empty.
struct ToolRecord {
  /// As the model called it.
  std::string name;
  std::string result;
  Json input;
  bool is_error = false;
  /// For a script: whether the file that it saves was there before it ran.
  bool saved_file_existed = false;
};

/// What a run knows of itself when it ends.
struct FinishedRun {
  fs::path workspace;
  std::string session_id;
  std::string conversation_id;
  std::uint32_t turn = 0;
  std::string model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double credits = 0;
  /// Without it there is no summary.
  std::optional<backend::Client> backend;
};

/// Where the summary request goes: the chat URL without its trailing "/api/chat" paths. Unlike the
/// run's other requests, it keeps whatever else follows the last "/api/".
std::string summary_base_url(std::string_view chat_url);

/// Gathers the tool calls of one run. Only its owner's thread uses it.
class AuditCollector {
 public:
  /// The run's relative paths lie below `workspace`.
  AuditCollector(bool summary_enabled, fs::path workspace)
      : summary_enabled_(summary_enabled), workspace_(std::move(workspace)) {}

  void record_tool_call(std::string_view name, const Json& input);
  /// Goes to the newest open call of that name.
  void record_tool_result(std::string_view name, std::string_view result, bool is_error);

  /// Appends the run's record to its trail. Its summary is fetched by a task of `tasks`.
  Result<TurnAuditEntry> finalize(const FinishedRun& run, base::TaskGroup& tasks) const;

 private:
  std::vector<ToolRecord> records_;
  bool summary_enabled_;
  fs::path workspace_;
};

}  // namespace velmar_desktop::agent::audit
