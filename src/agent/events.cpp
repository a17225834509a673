/*
 * Turns an event into JSON and sends it to the window as text. `emit` joins the session id and the
 * body into an `AgentEvent`, and `to_json` visits the body to choose the type name and the fields.
 * Those names are what the receiver sees, so they are a format to be kept stable, separate from
 * the C++ names.
 */
#include "agent/events.h"

#include "base/scope.h"

namespace velmar_desktop::agent::types {

OrderedJson AgentEvent::to_json() const {
  using Field = std::pair<const char*, OrderedJson>;
  // Builds the part that all events share, with `type` and `session_id` ahead of the event's own
  // fields. A field under either of those names would overwrite the shared value.
  const auto record = [&](const char* type, std::initializer_list<Field> fields) {
    OrderedJson json = {{"type", type}, {"session_id", session_id}};
    // The elements of an initializer list are const, so each value is copied into the object here.
    for (const auto& [name, value] : fields) json[name] = value;
    return json;
  };
  // There is no catch-all handler, so adding a type to `Body` without a lambda here fails to
  // compile instead of losing the event.
  return std::visit(
      base::Overloaded{
          [&](const TextDelta& e) { return record("text_delta", {{"text", e.text}}); },
          [&](const ThinkingDelta& e) { return record("thinking_delta", {{"text", e.text}}); },
          [&](const ToolUseStart& e) {
            // `input` is held as `Json` and has to be converted to the ordered type that `record`
            // takes.
            return record("tool_use_start",
                          {{"id", e.id}, {"name", e.name}, {"input", base::to_ordered(e.input)}});
          },
          [&](const ToolResult& e) {
            return record("tool_result",
                          {{"id", e.id}, {"output", e.output}, {"is_error", e.is_error}});
          },
          [&](const Usage& e) {
            return record("usage", {{"input_tokens", e.input_tokens},
                                    {"output_tokens", e.output_tokens},
                                    {"model", e.model},
                                    {"cache_read_tokens", e.cache_read_tokens},
                                    {"cache_creation_tokens", e.cache_creation_tokens}});
          },
          [&](const Done& e) {
            // The key is present even when there is no message id.
            return record("done", {{"assistant_message_id",
                                    base::or_null<OrderedJson>(e.assistant_message_id)}});
          },
          [&](const Error& e) { return record("error", {{"error", e.error}}); },
          [&](const ImageDelta& e) {
            return record("image_delta", {{"mime_type", e.mime_type}, {"data", e.data}});
          },
          [&](const SubagentStarted& e) {
            return record("subagent_started", {{"run_id", e.run_id},
                                               {"task", e.task},
                                               {"label", base::or_null<OrderedJson>(e.label)}});
          },
          [&](const SubagentTextDelta& e) {
            return record("subagent_text_delta", {{"run_id", e.run_id}, {"text", e.text}});
          },
          [&](const SubagentDone& e) {
            return record("subagent_done", {{"run_id", e.run_id}, {"result_text", e.result_text}});
          },
          [&](const SubagentError& e) {
            return record("subagent_error", {{"run_id", e.run_id}, {"error", e.error}});
          },
          [&](const InterjectionReceived& e) {
            return record("interjection_received", {{"message_id", e.message_id}});
          },
          [&](const TodoProgress& e) {
            return record(
                "todo_progress",
                {{"completed", e.completed}, {"total", e.total}, {"current_step", e.current_step}});
          },
          [&](const CreditsExhausted& e) {
            return record("credits_exhausted",
                          {{"completed_steps", e.completed_steps}, {"total_steps", e.total_steps}});
          },
      },
      body);
}

// The body is taken by value and moved on, so a caller can hand over large text or image data
// without a copy at this step.
void emit(platform::AppHandle& app, std::string_view session_id, AgentEvent::Body body) {
  const AgentEvent event{std::string(session_id), std::move(body)};
  app.emit("agent-event", base::dump(event.to_json()));
}

}  // namespace velmar_desktop::agent::types
