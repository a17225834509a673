/*
 * Runs one plan step as a bounded exchange with the model. The instruction goes out alone first;
 * while the answer asks for tools, the calls are run and their results sent back, until the model
 * stops asking, the rounds run out or a loop guard trips. Text, credits and tool echoes gather in
 * one output that becomes the step's result. A stop request or a failed model request returns an
 * error in place of that output, whereas a failed tool call is reported to the model and the
 * exchange goes on.
 */
#include "runner/plan/reasoning_step.h"

#include <algorithm>
#include <map>

#include "agent/llm.h"
#include "agent/prompt.h"
#include "base/hash.h"
#include "base/text.h"
#include "runner/plan/review.h"
#include "runner/subagent/barrier.h"
#include "runner/tool_list.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::ToolResult;
using types::StreamResult;
using types::ToolUseBlock;

// Counts rounds of tool calls. With the opening request that makes at most 7 requests, and calls
// in the seventh answer are not run.
constexpr std::uint32_t MAX_ROUNDS = 6;
// The guards compare with these three limits so that reaching one is still allowed: the third
// equal call, the third idle answer in a row and the sixth memory call end the loop.
constexpr std::size_t MAX_EQUAL_CALLS = 2;
constexpr std::size_t MAX_IDLE_ANSWERS = 2;
constexpr std::size_t MAX_MEMORY_CALLS = 5;
// Bounds both the echo in the step's result and the output preview in the trace.
constexpr std::size_t ECHO_BYTES = 2000;
constexpr std::size_t SESSION_LOG_LINES = 30;

// A registry tool missing from this list is withheld when the request is read-only, so a new tool
// that changes nothing has to be added here to be offered then.
bool is_read_only_tool(std::string_view name) {
  return base::is_one_of(
      name,
      {"calc", "memory", "browser", "doc_diff", "file_read", "file_list", "show_file", "web_search",
       "file_search", "web_extract", "render_html", "doc_extract", "todo_update", "xlsx_analyze",
       "spawn_subagent", "request_context", "workspace_search", "get_subagent_status"});
}

bool is_productive(const ToolUseBlock& call) {
  return base::is_one_of(call.name,
                         {"calc", "doc_diff", "file_read", "file_list", "file_write", "web_search",
                          "file_delete", "file_search", "web_extract", "render_html", "doc_extract",
                          "xlsx_analyze", "workspace_search"});
}

// Opens every request of the step, because earlier exchanges are dropped and the model would
// otherwise lose sight of its task. With no context, the section on previous steps disappears,
// heading included.
std::string instruction(const StepRun& job) {
  const auto previous =
      job.context.empty()
          ? ""
          : fmt::format("## Previous steps (already saved -- do NOT rewrite to memory)\n{}\n\n",
                        job.context);
  return fmt::format("Original user request: {}\n\n{}Your task for this step: {}\n\n{}",
                     job.run.request.message, previous, job.step.content, job.step.activeForm);
}

std::string system_prompt(const RunRequest& request) {
  return prompt::step_prompts::reasoning_prompt(
      request.workspace,
      workspace::session_log_tail(request.workspace, request.session_id, SESSION_LOG_LINES));
}

// Only a "light" step is ever raised. The extension may stand anywhere in the lowercased content,
// so "Describe LOGO.PNG" at tier "light" runs as "medium". The step itself keeps its tier.
std::string effective_tier(const tools::todo::TodoStep& step) {
  const bool names_image = base::contains_any(
      base::to_lower(step.content),
      {".jpg", ".jpeg", ".png", ".gif", ".webp", ".heic", ".bmp", ".svg", ".tiff"});
  if (step.tier != "light" || !names_image) return step.tier;
  LOG.info("[runner] Auto-upgrading step tier to medium for image file task");
  return "medium";
}

std::vector<Json> offered_tools(const StepRun& job) {
  const auto names = effective_tools(job.step);
  std::vector<Json> offered;
  for (const auto& definition : tool_registry().definitions()) {
    const auto name = base::string_or(definition, "name");
    if (job.run.request.read_only && !is_read_only_tool(name)) continue;
    // An empty list of names means no restriction: every registry tool that passed the read-only
    // filter is offered.
    if (names.empty() || std::ranges::count(names, name) > 0) offered.push_back(definition);
  }
  if (names_connector(job.run, names))
    std::ranges::copy(job.run.routing.connector_tools, std::back_inserter(offered));
  return offered;
}

// The registry goes first, and only a name it gives no result for is looked up among the connector
// tools. An unknown name becomes a failed result instead of ending the step, and listing the
// connector tools lets the model correct itself in the next round.
ToolResult execute_call(const Run& run, const ToolUseBlock& call) {
  if (auto result = tool_registry().execute(call.name, call.input, run.tool_context))
    return std::move(*result);
  const auto& connector_tools = run.routing.connector_tool_names;
  if (std::ranges::count(connector_tools, call.name) > 0) {
    return execute_connector_tool(run.client, call.name, call.input, std::nullopt, run.stop);
  }
  if (connector_tools.empty()) return fail("Unknown tool: {}", call.name);
  return fail("Unknown tool: {}. Available connector tools: {}", call.name,
              base::join(connector_tools, ", "));
}

// Rebuilds the model's turn for the next request. The call ids must stay as they were, since
// `run_calls` labels its results with them. Empty text blocks are dropped.
Json message_of(const StreamResult& answer) {
  Blocks blocks;
  for (const auto& text : answer.text_blocks) {
    if (!text.empty()) blocks.push_back(text_block(text));
  }
  for (const auto& call : answer.tool_uses) {
    blocks.push_back(
        {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.input}});
  }
  return assistant_message(std::move(blocks));
}

/// Notices a model that goes round in circles.
class LoopGuards {
 public:
  /// The trace record that says why the answer's calls must not run, if they must not.
  std::optional<Json> check(const StreamResult& answer) {
    // Runs before the calls do, so an answer that trips a guard has none of its calls executed,
    // not even the ones that were fine on their own.
    const auto& calls = answer.tool_uses;
    for (const auto& call : calls) {
      // Counted over the whole step, not just in a row, and also within one answer. The third
      // `file_read` with identical input raises its count to 3 and trips the guard; a changed
      // input starts a count of its own.
      if (++requests_[call.name + ":" + base::dump(call.input)] <= MAX_EQUAL_CALLS) continue;
      LOG.warn("[runner] Step loop break: {} called 3+ times with same input", call.name);
      return Json{{"reason", "duplicate_tool"}, {"tool", call.name}};
    }

    // Idle means no productive call and no visible text. A single productive call or a few words
    // reset the count, so idle, idle, productive, idle leaves it at 1.
    const bool idle = std::ranges::none_of(calls, is_productive) &&
                      std::ranges::all_of(answer.text_blocks, base::is_blank);
    idle_answers_ = idle ? idle_answers_ + 1 : 0;
    if (idle_answers_ > MAX_IDLE_ANSWERS) {
      LOG.warn("[runner] Step force-stop: {} consecutive tool-only responses (non-productive)",
               idle_answers_);
      return Json{{"reason", "tool_only_guard"}, {"count", idle_answers_}};
    }

    // Never reset. After 4 memory calls, an answer with 2 more brings the count to 6, and neither
    // of those two is run.
    memory_calls_ += std::ranges::count(calls, "memory", &ToolUseBlock::name);
    if (memory_calls_ <= MAX_MEMORY_CALLS) return std::nullopt;
    LOG.warn("[runner] Step memory limit: {} memory calls, forcing stop", memory_calls_);
    return Json{{"reason", "memory_limit"}, {"count", memory_calls_}};
  }

 private:
  std::map<std::string, std::size_t> requests_;
  std::size_t idle_answers_ = 0;
  std::size_t memory_calls_ = 0;
};

/// Each request holds the instruction and only the latest exchange.
class Reasoning {
 public:
  explicit Reasoning(const StepRun& job) : job_(job) {}

  // Meant for one call per object, since it moves the output away at the end.
  StepResult run() {
    trace_start();
    auto answer = TRY(ask({user_message(instruction_)}));
    LoopGuards guards;
    while (!answer.tool_uses.empty() && round_ < MAX_ROUNDS) {
      ++round_;
      if (job_.run.stop.stop_requested()) return std::unexpected(CANCELLED);
      if (auto reason = guards.check(answer)) {
        job_.log.trace("reasoning_loop_break", std::move(*reason));
        // Not an error: the step still succeeds with the text gathered so far.
        break;
      }
      auto results = TRY(run_calls(answer.tool_uses));
      // The calls and their results go back together so that the ids match. `answer` is replaced
      // only after `message_of` has read it.
      answer = TRY(
          ask({user_message(instruction_), message_of(answer), user_message(std::move(results))}));
    }

    job_.log.trace("reasoning_step_done", {{"accumulated_text_len", output_.text.size()},
                                           {"tool_loop_count", round_},
                                           {"step_credits", output_.credits}});
    // Reached when the model wrote no text and no successful call had anything to echo.
    if (output_.text.empty()) output_.text = "(Step completed with tool calls only)";
    return std::move(output_);
  }

 private:
  Result<StreamResult> ask(std::initializer_list<Json> messages) {
    const auto& run = job_.run;
    // Under a session of its own, so that the window keeps it out of the chat.
    const llm::ChatRequest request{.session_id = "__step__" + run.request.session_id,
                                   .messages = messages,
                                   .system_static = system_prompt_,
                                   .tools = tools_,
                                   .conversation_id = run.request.conversation_id,
                                   .assistant_message_id = base::uuid_v4(),
                                   .thinking_level = "none",
                                   .tier = tier_,
                                   .step_tier = tier_};
    // A failed request returns here, before text or credits are added.
    auto answer = TRY(llm::stream(run.client, request, run.app, run.stop));
    const auto text = base::join(answer.text_blocks, "");
    // Text from each answer is kept, not just the last, so remarks made between tool calls end up
    // in the result as well.
    output_.text += text;
    output_.credits += answer.credits_deducted.value_or(0);
    trace_answer(answer, text);
    return answer;
  }

  // `results` and `blocks` grow together, one entry per call, so index i means the same call in
  // both and in `calls`. The echo loop relies on that.
  Result<Blocks> run_calls(std::span<const ToolUseBlock> calls) {
    std::vector<ToolResult> results;
    Blocks blocks;
    for (const auto& call : calls) {
      if (job_.run.stop.stop_requested()) return std::unexpected(CANCELLED);
      job_.log.debug("[runner] Reasoning step tool call: {}", call.name);
      auto& result = results.emplace_back(execute_call(job_.run, call));
      trace_call(call, result);
      // Images take the place of the text in what the model receives; the text stays in `results`.
      auto content = result.images ? Json(std::move(*result.images)) : Json(result.content);
      blocks.push_back(tool_result_block(call.id, std::move(content), result.is_error));
    }

    // Comes before the echoes, which read the blocks after the barrier has been handed them.
    TRY(await_subagents(job_.run.tool_context, job_.log, round_, calls, blocks));
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // The model still gets the error through its block; only the step's result leaves it out.
      if (results[i].is_error) continue;
      // The tool's own text is the fallback for a block whose content is not a string.
      echo(calls[i].name, base::get_string(blocks[i], "content").value_or(results[i].content));
    }
    return blocks;
  }

  // The cut affects only the step's result. The model gets the content uncut from its block.
  void echo(std::string_view tool, std::string_view text) {
    if (text.empty()) return;
    // A revised plan is read back from its echo.
    const bool whole = tool == "todo_update" && is_review_step(job_.step);
    output_.text +=
        fmt::format("\n[Tool {}]: {}\n", tool, whole ? text : base::cut_bytes(text, ECHO_BYTES));
  }

  void trace_start() const {
    // Records the tier the plan asked for, not the one `effective_tier` may have raised it to.
    Json record = {{"step_id", job_.step.id},
                   {"tier", job_.step.tier},
                   {"tools_needed", job_.step.tools_needed},
                   {"prev_context_len", job_.context.size()},
                   {"prompt_len", instruction_.size()}};
    if (job_.log.traces_all())
      record.update({{"prev_context", job_.context}, {"prompt", instruction_}});
    job_.log.trace("reasoning_step_start", std::move(record));
  }

  void trace_answer(const StreamResult& answer, std::string_view text) const {
    // The opening answer is turn 0, and the answer to the first round's results is turn 1.
    Json record = {{"turn", round_},
                   {"stop_reason", base::or_null(answer.stop_reason)},
                   {"tool_names", Json::array()},
                   {"text_length", text.size()},
                   {"input_tokens", answer.input_tokens},
                   {"output_tokens", answer.output_tokens},
                   {"credits", base::or_null(answer.credits_deducted)}};
    for (const auto& call : answer.tool_uses) record["tool_names"].push_back(call.name);
    if (job_.log.traces_all()) record["text_content"] = text;
    job_.log.trace("reasoning_llm_response", std::move(record));
  }

  void trace_call(const ToolUseBlock& call, const ToolResult& result) const {
    Json record = {{"tool_name", call.name},
                   {"output_len", result.content.size()},
                   {"is_error", result.is_error}};
    if (job_.log.traces_all()) {
      record["input"] = call.input;
      record["output_preview"] = base::cut_bytes(result.content, ECHO_BYTES);
    }
    job_.log.trace("reasoning_tool_exec", std::move(record));
  }

  // Borrowed, so the job must outlive this object. It is declared first because the initializers
  // below read it, and members are initialized in order of declaration.
  const StepRun& job_;
  std::string instruction_ = instruction(job_);
  std::string system_prompt_ = system_prompt(job_.run.request);
  std::string tier_ = effective_tier(job_.step);
  std::vector<Json> tools_ = offered_tools(job_);
  std::uint32_t round_ = 0;
  ChargedText output_;
};

}  // namespace

// A new object for each step, so rounds and guard counts start from zero.
StepResult execute_reasoning_step(const StepRun& job) {
  return Reasoning(job).run();
}

}  // namespace velmar_desktop::agent::runner
