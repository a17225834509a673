/*
 * Makes one call to the model: cleans the messages, builds the prompt and the request, streams the
 * reply and has it recorded. `accept_reply` and `record_reply` judge and store the reply, while
 * the code here deals with tier, effort, message ids and failed calls. Building the request uses
 * up one-turn flags of the run, so it must happen once per call. The new message id becomes the
 * previous one only after the reply is recorded, so a rejected reply leaves the chain at the last
 * stored message.
 */
#include "runner/turn/model_turn.h"

#include <algorithm>

#include "agent/llm.h"
#include "base/hash.h"
#include "base/text.h"
#include "embedded/prompts/system_static.txt.h"
#include "runner/context/message_list.h"
#include "runner/side_requests.h"
#include "runner/turn/directives.h"
#include "runner/turn/reply.h"

namespace velmar_desktop::agent::runner {
namespace {

using types::AgentEvent;

constexpr std::uint64_t MAX_IDLE_SECONDS = 600;

std::string dynamic_prompt_of_turn(const Run& run) {
  // Appends to a copy, so directives and hint hold for this turn and do not pile up in
  // `system_dynamic`.
  auto prompt = run.system_dynamic + directives_section(run);
  if (run.plan.parallel_steps_hint) {
    prompt += fmt::format(
        "\nThe following steps can be executed in parallel. Call multiple tools simultaneously: "
        "{}\n",
        *run.plan.parallel_steps_hint);
  }
  return prompt;
}

void log_turn_start(Run& run, const Messages& messages) {
  run.log.debug("[agent] Turn {}, messages={}", run.turn, messages.size());
  Json record = {{"message_count", messages.size()}};
  // The whole conversation goes into the trace only at the fullest level; otherwise its length has
  // to do.
  if (run.log.traces_all()) record["messages"] = messages;
  run.trace_turn("turn_start", std::move(record));
  run.log.debug("[agent] Calling LLM API, turn {}", run.turn);
}

std::optional<std::string> candidate_tier(Run& run) {
  // Cleared before anything is decided. If a plan's override wins below, the wish for a light turn
  // must not linger and downgrade a later one.
  const bool light_will_do = std::exchange(run.force_light_next_turn, false);
  if (run.plan.step_tier_override) {
    run.log.debug("[agent] Todo step tier override: {}", *run.plan.step_tier_override);
    return run.plan.step_tier_override;
  }
  // A cached "light" is returned as it is, because "medium" would be no downgrade from it. With
  // the flag set, any other cached tier, or none, gives "medium".
  if (!light_will_do || run.cached_tier == "light") return run.cached_tier;
  run.log.debug("[agent] Opt 7: forcing medium (Sonnet) for utility-only turn");
  run.trace_turn("force_light_tier", {{"downgraded_to", "medium"}});
  return "medium";
}

std::optional<std::string> tier_of_turn(Run& run) {
  auto tier = candidate_tier(run);
  // Raises "light" whether it came from the cache or from a plan step. No tier is not equal to
  // "light", so it stays none and the choice is left to the backend.
  if (tier != "light") return tier;
  run.log.debug("[agent] Main agent tier floor: light -> medium (Sonnet minimum)");
  return "medium";
}

llm::ChatRequest build_request(Run& run, const Messages& messages, std::string_view prompt) {
  // The exchange has to come first. With the operands swapped, turn 1 would skip it, and a flag
  // set by then would make turn 2 think hard as well.
  const bool think_hard = std::exchange(run.high_effort_next_turn, false) || run.turn == 1;
  llm::ChatRequest request{.session_id = run.request.session_id,
                           .messages = messages,
                           .system_static = embedded::prompts_system_static_txt,
                           .system_dynamic = prompt,
                           .tools = run.tool_definitions,
                           .conversation_id = run.request.conversation_id,
                           .assistant_message_id = base::uuid_v4(),
                           .thinking_level = think_hard ? "high" : "low",
                           .user_message_id = run.request.user_message_id,
                           .prev_assistant_message_id = run.prev_assistant_message_id,
                           .local_tool_count = run.tool_definitions.size()};
  if (!run.cached_tier) {  // The backend then classifies the request itself.
    request.tool_names = run.tool_names;
    if (!run.connected_services.empty()) request.connected_services = run.connected_services;
    request.router_context = run.router_context;
  }
  if (run.log.traces_all()) {
    run.trace_turn("api_request", {{"assistant_message_id", request.assistant_message_id},
                                   {"cached_tier", base::or_null(run.cached_tier)},
                                   {"is_first_classify", !run.cached_tier},
                                   {"tool_count", request.tools.size()},
                                   {"message_count", messages.size()},
                                   {"thinking_level", request.thinking_level}});
  }
  // Uses up the light-turn flag. The trace above therefore shows the cached tier, not the one that
  // is sent.
  request.tier = tier_of_turn(run);
  return request;
}

Result<> check_not_idle(Run& run) {
  const auto idle = base::seconds_since(run.safety.last_activity);
  // Exactly 600 idle seconds still pass. At 659 the message says 10 minutes, since the division
  // drops the rest.
  if (idle <= MAX_IDLE_SECONDS) return {};
  auto error =
      fmt::format("Agent idle timeout -- no tool calls or responses for {} minutes.", idle / 60);
  run.log.debug("[agent] {}", error);
  run.trace_turn("agent_abort", {{"error", error}});
  return std::unexpected(std::move(error));
}

// Gives the user something to read when a plan runs out of credits; `stream_reply` still returns
// the error afterwards. The text is stored under the id of the failed call, and the event is sent
// even if no text could be made.
void answer_without_credits(Run& run, std::string_view message_id) {
  LOG.info("[agent] Credits exhausted mid-plan. Generating partial response.");
  const auto answer = generate_plan_final_response(
      run.client, run.plan.summary + " Credits exhausted.", run.request.message, run.stop);
  if (answer) {
    run.total_credits += answer->credits;
    run.emit(AgentEvent::TextDelta{answer->text});
    update_message_content(run.client, message_id, answer->text, run.stop);
  }
  run.emit(AgentEvent::CreditsExhausted{0, 0});
}

void announce_stream_error(const Run& run, std::uint64_t seconds) {
  // Without tool results there is nothing preserved to tell of.
  if (run.tool_results == 0) return;
  run.emit(AgentEvent::TextDelta{
      fmt::format("Stream error after {}s ({} tool results preserved). Send another message to "
                  "resume -- the agent will see previous results.",
                  seconds, run.tool_results)});
}

Result<types::StreamResult> stream_reply(Run& run, const llm::ChatRequest& request,
                                         base::Instant start) {
  run.trace_turn("llm_call_start");
  auto reply = llm::stream(run.client, request, run.app, run.stop);
  if (reply) return reply;

  const auto& error = reply.error();
  run.trace_turn("llm_call_error", {{"error", error}, {"duration_ms", base::millis_since(start)}});
  // Only an active plan has a summary to answer from. Without one, a lack of credits is announced
  // like other errors, while a stop by the user passes silently.
  if (run.plan.active && error.contains(llm::INSUFFICIENT_CREDITS)) {
    answer_without_credits(run, request.assistant_message_id);
  } else if (error != CANCELLED) {
    announce_stream_error(run, base::seconds_since(start));
  }
  return reply;
}

}  // namespace

Result<std::optional<types::StreamResult>> call_model(Run& run, Messages context) {
  const auto messages = sanitize_messages_for_api(std::move(context));
  // Has to come before the prompt is built, which includes the directives.
  pick_up_directive(run, messages);
  const auto prompt = dynamic_prompt_of_turn(run);
  log_turn_start(run, messages);

  const auto start = base::now();
  const auto request = build_request(run, messages, prompt);
  TRY(check_not_idle(run));
  auto reply = TRY(stream_reply(run, request, start));
  // Leaves before `record_reply`, so a rejected reply adds no message, tokens or credits to the
  // run.
  if (!accept_reply(run, reply)) return std::nullopt;
  // The backend keeps what reached it of a cut answer, without the mark that says so.
  if (reply.partial) {
    // Must follow `accept_reply`, which appends the mark to these texts.
    update_message_content(run.client, request.assistant_message_id,
                           base::join(reply.text_blocks, ""), run.stop);
  }

  TRY(record_reply(run, reply, base::millis_since(start)));
  run.prev_assistant_message_id = request.assistant_message_id;
  return reply;
}

}  // namespace velmar_desktop::agent::runner
