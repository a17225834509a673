/*
 * Builds agent events of many kinds and compares their JSON text byte for byte, so a renamed,
 * reordered or dropped field shows. The last test sends one through a recording app and checks
 * what arrives under the event name "agent-event".
 */
#include "agent/events.h"

#include "support/matchers.h"
#include "support/recording_app.h"

namespace velmar_desktop::agent::types {
namespace {

using E = AgentEvent;

// The event's own fields keep their declared order, while the keys inside a tool's input come out
// sorted: z, a becomes a, z. An empty input is written as {} and an absent value as null, never
// left out, as the two Done cases show with and without an id.
TEST(AgentEvent, PutsTypeAndSessionFirstThenTheFieldsInDeclaredOrderWithNulls) {
  const std::pair<E::Body, const char*> cases[] = {
      {E::TextDelta{"hi"}, R"({"type":"text_delta","session_id":"s","text":"hi"})"},
      {E::ThinkingDelta{""}, R"({"type":"thinking_delta","session_id":"s","text":""})"},
      {E::ToolUseStart{"t1", "calc", {{"z", 1}, {"a", 2}}},
       R"({"type":"tool_use_start","session_id":"s","id":"t1","name":"calc","input":{"a":2,"z":1}})"},
      {E::ToolUseStart{"t2", "calc", Json::object()},
       R"({"type":"tool_use_start","session_id":"s","id":"t2","name":"calc","input":{}})"},
      {E::ToolResult{"t1", "42", false},
       R"({"type":"tool_result","session_id":"s","id":"t1","output":"42","is_error":false})"},
      {E::Usage{0, 5, "m", 0, 0},
       R"({"type":"usage","session_id":"s","input_tokens":0,"output_tokens":5,"model":"m",)"
       R"("cache_read_tokens":0,"cache_creation_tokens":0})"},
      {E::Done{}, R"({"type":"done","session_id":"s","assistant_message_id":null})"},
      {E::Done{"m1"}, R"({"type":"done","session_id":"s","assistant_message_id":"m1"})"},
      {E::Error{"cancelled"}, R"({"type":"error","session_id":"s","error":"cancelled"})"},
      {E::ImageDelta{"image/png", "AA=="},
       R"({"type":"image_delta","session_id":"s","mime_type":"image/png","data":"AA=="})"},
      {E::SubagentStarted{"r", "t", std::nullopt},
       R"({"type":"subagent_started","session_id":"s","run_id":"r","task":"t","label":null})"},
      {E::SubagentTextDelta{"r", "x"},
       R"({"type":"subagent_text_delta","session_id":"s","run_id":"r","text":"x"})"},
      {E::SubagentDone{"r", "ok"},
       R"({"type":"subagent_done","session_id":"s","run_id":"r","result_text":"ok"})"},
      {E::SubagentError{"r", "bad"},
       R"({"type":"subagent_error","session_id":"s","run_id":"r","error":"bad"})"},
      {E::InterjectionReceived{"u1"},
       R"({"type":"interjection_received","session_id":"s","message_id":"u1"})"},
      {E::TodoProgress{1, 3, "Read"},
       R"({"type":"todo_progress","session_id":"s","completed":1,"total":3,"current_step":"Read"})"},
      {E::CreditsExhausted{2, 4},
       R"({"type":"credits_exhausted","session_id":"s","completed_steps":2,"total_steps":4})"},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(base::dump(E{"s", body}.to_json()), expected);
  }
}

TEST(AgentEvent, IsSentOnItsOneEventNameEvenWithBrokenText) {
  support::RecordingApp app;
  // The byte 0xff cannot occur in UTF-8. It has to arrive as the replacement character, because a
  // payload that failed to serialize would lose the whole event.
  emit(app, "s", E::TextDelta{"a\xff"});
  EXPECT_THAT(app.payloads("agent-event"),
              testing::ElementsAre(R"({"type":"text_delta","session_id":"s","text":"a�"})"));
}

}  // namespace
}  // namespace velmar_desktop::agent::types
