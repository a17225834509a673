#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/messages.h"
#include "base/files.h"

namespace velmar_desktop::agent::session {

/// What the backend made of one finished turn.
struct TurnSummary {
  static Result<TurnSummary> decode(const OrderedJson& value);
  /// One line, which stands in for the turn in later requests.
  std::string to_compact_string() const;

  std::uint32_t turn_id = 0;
  std::string task;
  std::string status;
  std::vector<std::string> output_files;
  Json key_data;
  std::vector<std::string> tools_used;
  std::string topic;
};

/// The conversation of every chat session, in memory only. It has no lock of its own.
class SessionManager {
 public:
  Messages& get_or_create(const std::string& session_id);
  /// Null when the session has no conversation.
  const Messages* get(const std::string& session_id) const;
  void set_messages(const std::string& session_id, Messages messages);
  void set_workspace(const std::string& session_id, std::string workspace);

  void add_user_message(const std::string& session_id, std::string_view text);
  void add_user_message_blocks(const std::string& session_id, Blocks blocks);
  void add_assistant_message(const std::string& session_id, Blocks blocks);
  void add_tool_results(const std::string& session_id, Blocks results);
  /// When the last message is the assistant's, `text` becomes its only text and its first block.
  void replace_last_assistant_text(const std::string& session_id, std::string_view text);

  /// Forgets the conversation and its summaries, and keeps the workspace.
  void clear_messages(const std::string& session_id);
  void remove(const std::string& session_id);

  void add_turn_summary(const std::string& session_id, TurnSummary summary);
  std::vector<TurnSummary> get_turn_summaries(const std::string& session_id) const;

  /// Replaces long tool inputs in all but the last `keep` messages by notes. Scripts are saved in
  /// the workspace first.
  void compact_old_tool_inputs(const std::string& session_id, std::size_t keep,
                               const fs::path& workspace);
  /// Cuts long tool results in all but the last `keep` messages.
  void truncate_old_tool_results(const std::string& session_id, std::size_t keep);

 private:
  std::span<Json> old_messages(const std::string& session_id, std::size_t keep);

  std::unordered_map<std::string, Messages> messages_;
  std::unordered_map<std::string, std::string> workspaces_;
  std::unordered_map<std::string, std::vector<TurnSummary>> turn_summaries_;
};

}  // namespace velmar_desktop::agent::session
