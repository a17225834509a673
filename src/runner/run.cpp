#include "runner/run.h"

namespace velmar_desktop::agent::runner {

void Run::trace_turn(std::string_view type, Json fields) {
  fields["turn"] = turn;
  log.trace(type, std::move(fields));
}

void Run::trace_safety(std::string_view type, Json fields) {
  fields["total_tool_calls"] = safety.total_tool_calls;
  fields["total_input_tokens"] = safety.total_input_tokens;
  fields["total_output_tokens"] = safety.total_output_tokens;
  trace_turn(type, std::move(fields));
}

void Run::emit(types::AgentEvent::Body event) const {
  types::emit(app, request.session_id, std::move(event));
}

Messages Run::conversation() const {
  return state->lock()->session_manager.get_or_create(request.session_id);
}

void Run::set_conversation(Messages messages) const {
  state->lock()->session_manager.set_messages(request.session_id, std::move(messages));
}

std::size_t Run::message_count() const {
  return state->lock()->session_manager.get_or_create(request.session_id).size();
}

void Run::add_user_message(std::string_view text) const {
  state->lock()->session_manager.add_user_message(request.session_id, text);
}

bool Run::escalate_tier() {
  if (cached_tier.value_or("light") != "light") return false;
  cached_tier = "medium";
  return true;
}

void Run::remember_tier(const std::string& tier) {
  cached_tier = tier;
  state->lock()->previous_tiers[request.conversation_id] = tier;
}

}  // namespace velmar_desktop::agent::runner
