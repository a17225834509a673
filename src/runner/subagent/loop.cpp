#include "runner/subagent/loop.h"

#include "agent/events.h"
#include "agent/llm.h"
#include "agent/prompt.h"
#include "agent/safety.h"
#include "base/date.h"
#include "base/hash.h"
#include "base/text.h"
#include "documents/cache/doc_cache.h"
#include "embedded/prompts/subagent_worker.txt.h"
#include "embedded/prompts/system_static.txt.h"
#include "runner/plan/research_worker.h"
#include "runner/run_log.h"
#include "runner/tool_list.h"

namespace velmar_desktop::tools::subagent {
namespace {

using agent::Blocks;
using agent::runner::RunLog;
using agent::safety::SafetyCheck;
using agent::types::StreamResult;
using agent::types::ToolUseBlock;

constexpr std::size_t TRACED_OUTPUT_BYTES = 2000;

/// What the model is told and shown.
struct Briefing {
  std::string_view system_static;
  std::string system_dynamic;
  std::vector<Json> tools;
};

bool is_shown(std::string_view tool, bool light) {
  if (!light) return !base::is_one_of(tool, {"spawn_subagent", "get_subagent_status"});
  return base::is_one_of(tool,
                         {"file_read", "file_write", "file_list", "workspace_search", "web_search",
                          "web_extract", "doc_extract", "calc", "memory", "show_file"});
}

Briefing brief(const Assignment& assignment) {
  const auto& parent = assignment.parent;
  const auto workspace = base::path_text(parent.workspace);
  const bool light = assignment.model == "light";
  Briefing briefing;
  if (light) {
    briefing.system_static = embedded::prompts_subagent_worker_txt;
    briefing.system_dynamic = fmt::format("Workspace: {}\nDate: {}\nMode: {}", workspace,
                                          base::format_local(base::wall_now(), "%Y-%m-%d"),
                                          parent.read_only ? "READ-ONLY" : "read-write");
  } else {
    briefing.system_static = embedded::prompts_system_static_txt;
    briefing.system_dynamic = agent::prompt::build_dynamic_context(
        workspace, parent.connected_services, parent.read_only, std::nullopt, std::nullopt);
  }
  for (const auto& definition : agent::runner::tool_registry().definitions()) {
    if (is_shown(base::string_or(definition, "name"), light)) briefing.tools.push_back(definition);
  }
  return briefing;
}

/// Without a window, a session and the state, the tools that need those refuse.
ToolContext own_context(const Assignment& assignment, const backend::Client& client) {
  const auto& parent = assignment.parent;
  return {.workspace = parent.workspace,
          .connected_services = parent.connected_services,
          .provider = parent.provider,
          .conversation_id = parent.conversation_id,
          .proxy_url = client.base_url,
          .auth_token = client.token,
          .file_history = parent.app_state->lock()->file_history,
          .doc_cache = doc_cache::new_doc_cache(parent.workspace),
          .search_engine = parent.search_engine,
          .cancel_token = assignment.cancel_token.get_token(),
          .sandboxed = true,
          .debug = parent.debug,
          .read_only = parent.read_only,
          .is_subagent = true};
}

bool writes_note(const ToolUseBlock& call) {
  return call.name == "memory" && base::get_string(call.input, "scope") == "session" &&
         base::is_one_of(base::string_or(call.input, "action"), {"write", "append", "add"});
}

class Subagent {
 public:
  Subagent(const Assignment& assignment, backend::Client client, RunLog& log)
      : assignment_(assignment), client_(std::move(client)), log_(log) {}

  Result<std::string> run() {
    trace_briefing();
    for (bool answered = false; !answered;) {
      ++turn_;
      if (stopped()) {
        trace_end({{"status", "cancelled"}, {"turn", turn_}});
        return std::unexpected(CANCELLED);
      }
      const auto turn = take_turn();
      if (!turn) {
        trace("subagent_error", {{"run_id", assignment_.run_id}, {"error", turn.error()}});
        trace_end({{"status", "error"}, {"turn", turn_}});
        return std::unexpected(turn.error());
      }
      answered = *turn;
    }
    trace_end(
        {{"status", "completed"}, {"turns", turn_}, {"total_duration_ms", log_.elapsed_ms()}});
    return std::move(text_);
  }

 private:
  bool stopped() const { return context_.cancel_token.stop_requested(); }

  /// True when the answer asked for no tools.
  Result<bool> take_turn() {
    const auto answer = TRY(call_model());
    if (auto spent = safety_.record_usage(answer.input_tokens, answer.output_tokens,
                                          answer.cache_read_tokens, answer.cache_creation_tokens)) {
      return std::unexpected(std::move(*spent));
    }
    keep_answer(answer);
    if (answer.tool_uses.empty()) return true;
    auto results = TRY(run_tools(answer.tool_uses));
    messages_.push_back(agent::user_message(std::move(results)));
    return false;
  }

  Result<StreamResult> call_model() {
    Json record = {{"message_count", messages_.size()}};
    if (log_.traces_all()) record["messages"] = messages_;
    trace("turn_start", std::move(record));

    const auto& parent = assignment_.parent;
    const agent::llm::ChatRequest request{.session_id = *parent.session_id,
                                          .messages = messages_,
                                          .system_static = briefing_.system_static,
                                          .system_dynamic = briefing_.system_dynamic,
                                          .tools = briefing_.tools,
                                          .conversation_id = *parent.conversation_id,
                                          .assistant_message_id = base::uuid_v4(),
                                          .thinking_level = "low",
                                          .purpose = "subagent",
                                          .mode = assignment_.model};
    const auto start = base::now();
    auto answer = agent::llm::stream(client_, request, *parent.app_handle, context_.cancel_token);
    if (answer) trace_answer(*answer, base::millis_since(start));
    return answer;
  }

  void keep_answer(const StreamResult& answer) {
    auto blocks = answer.thinking_blocks;
    for (const auto& text : answer.text_blocks) {
      if (text.empty()) continue;
      text_ += text;
      blocks.push_back(agent::text_block(text));
      agent::types::emit(*assignment_.parent.app_handle, *assignment_.parent.session_id,
                         agent::types::AgentEvent::SubagentTextDelta{assignment_.run_id, text});
    }
    for (const auto& call : answer.tool_uses) {
      blocks.push_back(
          {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.input}});
      if (call.thought_signature) blocks.back()["thought_signature"] = *call.thought_signature;
    }
    messages_.push_back(agent::assistant_message(std::move(blocks)));
  }

  Result<Blocks> run_tools(std::span<const ToolUseBlock> calls) {
    auto precomputed = search_together(calls);
    Blocks results;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto& call = calls[i];
      auto result = TRY(run_tool(call, std::move(precomputed[i])));
      const auto check = safety_.record_tool_call(call.name, call.input, result.is_error);
      if (check.kind == SafetyCheck::Kind::Stop) return std::unexpected(check.text);
      if (writes_note(call) && !result.is_error) {
        result.content +=
            "\n\n[SYSTEM: Memory written successfully. Your task is complete. End your turn now.]";
      }
      if (check.kind == SafetyCheck::Kind::Warning)
        result.content += fmt::format("\n\n[SYSTEM: {}]", check.text);
      results.push_back(
          agent::tool_result_block(call.id, std::move(result.content), result.is_error));
    }
    return results;
  }

  agent::runner::PrecomputedResults search_together(std::span<const ToolUseBlock> calls) {
    agent::runner::PrecomputedResults results(calls.size());
    const auto batch = agent::runner::find_batch(calls, agent::runner::is_web_search);
    const auto start = base::now();
    base::parallel_for(batch.size(), batch.size(), [&](std::size_t i) {
      results[batch[i]] = agent::runner::execute_web_search_direct(client_, calls[batch[i]].input,
                                                                   context_.cancel_token);
    });
    if (!batch.empty() && !stopped())
      trace("parallel_web_search",
            {{"count", batch.size()}, {"duration_ms", base::millis_since(start)}});
    return results;
  }

  Result<ToolResult> run_tool(const ToolUseBlock& call, std::optional<ToolResult> result) {
    if (stopped()) return Result<ToolResult>(std::unexpect, CANCELLED);
    trace("tool_exec", {{"tool_name", call.name}, {"tool_id", call.id}, {"input", call.input}});
    const auto start = base::now();
    if (!result) result = agent::runner::tool_registry().execute(call.name, call.input, context_);
    if (stopped()) return Result<ToolResult>(std::unexpect, CANCELLED);
    if (!result) result = ToolResult::failure("Unknown tool: " + call.name);

    const auto traced_bytes = log_.traces_all() ? SIZE_MAX : TRACED_OUTPUT_BYTES;
    trace("tool_result", {{"tool_name", call.name},
                          {"tool_id", call.id},
                          {"is_error", result->is_error},
                          {"output_len", result->content.size()},
                          {"output", base::shorten(result->content, traced_bytes)},
                          {"duration_ms", base::millis_since(start)}});
    return std::move(*result);
  }

  void trace(std::string_view type, Json fields) {
    fields["turn"] = turn_;
    log_.trace(type, std::move(fields));
  }

  void trace_briefing() {
    if (!log_.traces_all()) return;
    const auto& [fixed, dynamic, tools] = briefing_;
    log_.trace("system_prompt", {{"static_len", fixed.size()},
                                 {"dynamic_len", dynamic.size()},
                                 {"system_static", fixed},
                                 {"system_dynamic", dynamic}});
    log_.trace("tool_definitions", {{"tool_count", tools.size()}, {"tools", tools}});
  }

  void trace_answer(const StreamResult& answer, std::uint64_t duration_ms) {
    Json record = {{"model", answer.model},
                   {"input_tokens", answer.input_tokens},
                   {"output_tokens", answer.output_tokens},
                   {"cache_read_tokens", answer.cache_read_tokens},
                   {"cache_creation_tokens", answer.cache_creation_tokens},
                   {"tool_use_count", answer.tool_uses.size()},
                   {"stop_reason", answer.stop_reason.value_or("none")},
                   {"duration_ms", duration_ms},
                   {"credits_deducted", base::or_null(answer.credits_deducted)}};
    for (const auto& text : answer.text_blocks) {
      if (!text.empty()) record["text_content"].push_back(text);
    }
    trace("llm_response", std::move(record));
  }

  void trace_end(Json record) {
    record.update({{"run_id", assignment_.run_id},
                   {"total_input_tokens", safety_.total_input_tokens},
                   {"total_output_tokens", safety_.total_output_tokens},
                   {"total_cache_read_tokens", safety_.total_cache_read_tokens},
                   {"total_cache_creation_tokens", safety_.total_cache_creation_tokens},
                   {"total_tool_calls", safety_.total_tool_calls}});
    log_.trace("subagent_end", std::move(record));
  }

  const Assignment& assignment_;
  backend::Client client_;
  RunLog& log_;
  Briefing briefing_ = brief(assignment_);
  ToolContext context_ = own_context(assignment_, client_);
  /// Nobody else reads it, so it stays out of the shared store and ends with the attempt.
  agent::Messages messages_ = agent::Messages(1, agent::user_message(assignment_.task));
  agent::safety::SafetyTracker safety_;
  std::uint32_t turn_ = 0;
  std::string text_;
};

}  // namespace

Result<backend::Client> current_client(const Assignment& assignment) {
  const auto state = assignment.parent.app_state->lock();
  if (!state->auth_token) return fail("Not authenticated");
  return backend::Client{backend::base_url_of(state->proxy_url), *state->auth_token};
}

Result<std::string> run_subagent(const Assignment& assignment) {
  if (assignment.cancel_token.stop_requested()) return std::unexpected(CANCELLED);
  const auto& parent = assignment.parent;
  RunLog log("subagent_" + assignment.run_id, parent.debug);
  log.trace("subagent_start", {{"run_id", assignment.run_id},
                               {"parent_session_id", *parent.session_id},
                               {"task", assignment.task},
                               {"model", assignment.model},
                               {"workspace", base::path_text(parent.workspace)}});
  auto client = TRY(current_client(assignment));
  return Subagent(assignment, std::move(client), log).run();
}

}  // namespace velmar_desktop::tools::subagent
