/*
 * Holds the chat conversations, their workspaces and their turn summaries in three maps keyed by
 * session id, and turns backend summaries into single lines. Adding to an unknown session creates
 * it, while reading with `get` does not. The methods that edit past messages go through
 * `old_messages`, which lends a view into the stored list, so the shrinking passes change the
 * conversation itself.
 */
#include "agent/session.h"

#include "agent/shrink.h"
#include "base/number.h"
#include "base/record.h"
#include "base/text.h"

namespace velmar_desktop::agent::session {

// The first read that fails returns its error, so a half-filled summary never gets out.
Result<TurnSummary> TurnSummary::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(
      value, "TurnSummary",
      {"turn_id", "task", "status", "output_files", "key_data", "tools_used", "topic"}));
  TurnSummary summary;
  TRY(record.read("turn_id", summary.turn_id));
  TRY(record.read("task", summary.task));
  TRY(record.read("status", summary.status));
  TRY(record.read("output_files", summary.output_files));
  TRY(record.read("key_data", summary.key_data));
  TRY(record.read("tools_used", summary.tools_used));
  TRY(record.read("topic", summary.topic));
  return summary;
}

// An example is `Budget: add up March (done) Files: a.xlsx, b.pdf [total=5]`. The bracket is left
// out when `key_data` is empty or not an object.
std::string TurnSummary::to_compact_string() const {
  auto line = fmt::format("{}: {} ({})", topic, task, status);
  if (!output_files.empty()) line += " Files: " + base::join(output_files, ", ");
  if (!key_data.is_object() || key_data.empty()) return line;

  std::vector<std::string> facts;
  for (const auto& [name, value] : key_data.items())
    facts.push_back(name + "=" + base::dump(value));
  return fmt::format("{} [{}]", line, base::join(facts, ", "));
}

// The reference holds until this session is cleared or removed. Other sessions may come and go, as
// an unordered_map keeps its elements in place.
Messages& SessionManager::get_or_create(const std::string& session_id) {
  return messages_[session_id];
}

const Messages* SessionManager::get(const std::string& session_id) const {
  const auto found = messages_.find(session_id);
  return found == messages_.end() ? nullptr : &found->second;
}

void SessionManager::set_messages(const std::string& session_id, Messages messages) {
  messages_[session_id] = std::move(messages);
}

void SessionManager::set_workspace(const std::string& session_id, std::string workspace) {
  workspaces_[session_id] = std::move(workspace);
}

void SessionManager::add_user_message(const std::string& session_id, std::string_view text) {
  messages_[session_id].push_back(user_message(text));
}

void SessionManager::add_user_message_blocks(const std::string& session_id, Blocks blocks) {
  messages_[session_id].push_back(user_message(std::move(blocks)));
}

void SessionManager::add_assistant_message(const std::string& session_id, Blocks blocks) {
  messages_[session_id].push_back(assistant_message(std::move(blocks)));
}

// Results travel in a user message, which is also where `truncate_tool_results` looks for them.
void SessionManager::add_tool_results(const std::string& session_id, Blocks results) {
  add_user_message_blocks(session_id, std::move(results));
}

void SessionManager::replace_last_assistant_text(const std::string& session_id,
                                                 std::string_view text) {
  // Keeping 0 gives the whole conversation, or an empty span for an unknown session.
  const auto messages = old_messages(session_id, 0);
  if (messages.empty() || !has_role(messages.back(), "assistant")) return;
  auto& content = messages.back()["content"];
  if (!content.is_array()) return;

  auto& blocks = content.get_ref<Blocks&>();
  // Old texts go before the new one enters, or it would be erased with them. Blocks of text,
  // tool_use, text become the new text and tool_use.
  std::erase_if(blocks, [](const Json& block) { return has_type(block, "text"); });
  blocks.insert(blocks.begin(), text_block(text));
}

void SessionManager::clear_messages(const std::string& session_id) {
  messages_.erase(session_id);
  turn_summaries_.erase(session_id);
}

void SessionManager::remove(const std::string& session_id) {
  clear_messages(session_id);
  workspaces_.erase(session_id);
}

void SessionManager::add_turn_summary(const std::string& session_id, TurnSummary summary) {
  turn_summaries_[session_id].push_back(std::move(summary));
}

std::vector<TurnSummary> SessionManager::get_turn_summaries(const std::string& session_id) const {
  const auto found = turn_summaries_.find(session_id);
  return found == turn_summaries_.end() ? std::vector<TurnSummary>() : found->second;
}

void SessionManager::compact_old_tool_inputs(const std::string& session_id, std::size_t keep,
                                             const fs::path& workspace) {
  compact_tool_inputs(old_messages(session_id, keep), workspace);
}

void SessionManager::truncate_old_tool_results(const std::string& session_id, std::size_t keep) {
  truncate_tool_results(old_messages(session_id, keep));
}

// The span must not outlive the next change to the list, as a push can move its storage.
std::span<Json> SessionManager::old_messages(const std::string& session_id, std::size_t keep) {
  const auto found = messages_.find(session_id);
  if (found == messages_.end()) return {};
  // With 10 messages and 4 to keep this is the first 6. With 3 and 4 it is none, where a plain
  // subtraction would wrap.
  return std::span(found->second).first(base::saturating_sub(found->second.size(), keep));
}

}  // namespace velmar_desktop::agent::session
