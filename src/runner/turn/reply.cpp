/*
 * Judges a streamed reply and, if it is kept, enters it in the run and the conversation.
 * `accept_reply` comes first: it may ask for a new attempt, within limits, or add the mark of an
 * interrupted answer to the text. `record_reply` then takes over tier, usage and credits, writes
 * the trace and stores the message, so what it stores includes that mark. An exceeded token budget
 * ends it early, before anything is stored.
 */
#include "runner/turn/reply.h"

#include <algorithm>

#include "agent/llm.h"
#include "base/text.h"

namespace velmar_desktop::agent::runner {
namespace {

using types::StreamResult;

constexpr std::size_t USEFUL_TEXT_BYTES = 200;
constexpr std::uint32_t MAX_PARTIAL_RETRIES = 2;
// Compared with the input of a single reply, not with the run's total.
constexpr std::uint64_t HARD_COMPACTION_TOKENS = 180'000;
constexpr std::size_t STORED_CREATION_BYTES = 500;

/// The user would take a cut answer for finished, and so would the model. An answer that the call's
/// time cut off ends with its own line already.
void mark_interrupted(const Run& run, std::vector<std::string>& texts) {
  // Standing alone, the mark needs no space before it. "Hello" becomes "Hello [response
  // interrupted]", and the window gets the same addition, so both texts agree.
  std::string mark = texts.empty() ? "[response interrupted]" : " [response interrupted]";
  // `back()` needs an element, and a reply may have been cut before its first text.
  if (texts.empty()) texts.emplace_back();
  texts.back() += mark;
  run.emit(types::AgentEvent::TextDelta{std::move(mark)});
}

bool accept_partial(Run& run, StreamResult& reply) {
  auto& texts = reply.text_blocks;
  const auto bytes = llm::written_bytes(reply);
  // A tool call makes a reply useful however short its text is. With 150 bytes and no calls, the
  // first two such replies of a run are asked for again and the third is accepted; 200 bytes are
  // accepted at once.
  if (reply.tool_uses.empty() && bytes < USEFUL_TEXT_BYTES &&
      run.partial_retry_count < MAX_PARTIAL_RETRIES) {
    const auto attempt = ++run.partial_retry_count;
    LOG.info("[agent] Partial response too short ({} chars, no tools), retrying ({}/{})", bytes,
             attempt, MAX_PARTIAL_RETRIES);
    run.trace_turn("partial_retry", {{"useful_text", bytes}, {"attempt", attempt}});
    return false;
  }

  LOG.info("[agent] Partial response accepted ({} chars, {} tools)", bytes, reply.tool_uses.size());
  run.trace_turn("partial_response", {{"text_blocks", texts.size()}});
  if (!reply.out_of_time) mark_interrupted(run, texts);
  return true;
}

bool accept_whole(Run& run, const StreamResult& reply) {
  const auto& reason = reply.stop_reason;
  // An empty reply that ended normally passes here, because `retry_empty_reply` deals with it and
  // adds a hint for the model.
  if (reply.output_tokens > 0 || reason == "end_turn") return true;
  // The second time the reply is taken as it is, so a model that keeps sending nothing cannot hold
  // the run in a loop.
  if (std::exchange(run.empty_reply_retry_used, true)) return true;
  LOG.warn("[agent] Zero output tokens with stop_reason={}, retrying",
           reason ? fmt::format("Some({})", base::json_quote(*reason)) : "None");
  run.trace_turn("zero_output_retry", {{"stop_reason", base::or_null(reason)}});
  return false;
}

Result<> count_tokens(Run& run, const StreamResult& reply) {
  auto& safety = run.safety;
  // A value means that the budget is spent. The error ends the run, and this reply is neither
  // logged nor added to the conversation.
  if (const auto spent =
          safety.record_usage(reply.input_tokens, reply.output_tokens, reply.cache_read_tokens,
                              reply.cache_creation_tokens)) {
    run.log.debug("[agent] Token budget exceeded: {}", *spent);
    run.trace_safety("safety_trigger", {{"message", *spent}});
    return std::unexpected(*spent);
  }
  // Exactly 180,000 tokens do not set the flag, 180,001 do. The reply itself is still used.
  if (reply.input_tokens > HARD_COMPACTION_TOKENS) {
    run.log.debug(
        "[agent] Turn {} input tokens ({}) exceeded per-turn threshold ({}), scheduling hard "
        "compaction",
        run.turn, reply.input_tokens, HARD_COMPACTION_TOKENS);
    run.hard_compaction_pending = true;
  }
  return {};
}

void add_contents(Json& record, const StreamResult& reply) {
  // The first push creates the list, so a reply without calls has no such key in the record.
  for (const auto& call : reply.tool_uses) record["tool_names"].push_back(call.name);
  for (const auto& text : reply.text_blocks) {
    if (!text.empty()) record["text_content"].push_back(text);
  }
  std::vector<std::string_view> thoughts;
  for (const auto& block : reply.thinking_blocks) {
    if (const auto thought = base::get_string(block, "thinking")) thoughts.push_back(*thought);
  }
  if (auto thinking = base::join(thoughts, "\n"); !thinking.empty()) {
    record["thinking_content"] = std::move(thinking);
  }
}

void log_reply(Run& run, const StreamResult& reply, std::uint64_t duration_ms) {
  const auto stop_reason = reply.stop_reason.value_or("none");
  run.log.debug(
      "[agent] LLM response: model={} input_tokens={} output_tokens={} cache_read={} "
      "cache_create={} text_blocks={} tool_uses={} stop_reason={}",
      reply.model, reply.input_tokens, reply.output_tokens, reply.cache_read_tokens,
      reply.cache_creation_tokens, reply.text_blocks.size(), reply.tool_uses.size(), stop_reason);
  Json record = {{"model", reply.model},
                 {"input_tokens", reply.input_tokens},
                 {"output_tokens", reply.output_tokens},
                 {"cache_read_tokens", reply.cache_read_tokens},
                 {"cache_creation_tokens", reply.cache_creation_tokens},
                 {"text_block_count", reply.text_blocks.size()},
                 {"tool_use_count", reply.tool_uses.size()},
                 {"thinking_block_count", reply.thinking_blocks.size()},
                 {"stop_reason", stop_reason},
                 {"duration_ms", duration_ms},
                 {"credits_deducted", base::or_null(reply.credits_deducted)},
                 {"resolved_tier", base::or_null(reply.resolved_tier)},
                 {"retries", reply.retries},
                 {"retry_reasons", reply.retry_reasons},
                 {"first_token_ms", base::or_null(reply.first_token_ms)},
                 {"connect_ms", reply.connect_ms},
                 {"stream_ms", reply.stream_ms}};
  add_contents(record, reply);
  run.trace_turn("llm_response", std::move(record));
}

/// The content of a whole document would be sent again in every later turn.
Json stored_input(const types::ToolUseBlock& call) {
  // Measures the whole input as JSON, not just the document in it. Only the history gets the short
  // form; the tool itself runs with the full input from the reply.
  if (!base::is_one_of(call.name, {"doc_create", "sheet_create"}) ||
      base::dump(call.input).size() <= STORED_CREATION_BYTES) {
    return call.input;
  }
  Json input = {{"note", "Content omitted from history. File saved to disk."}};
  // The path stays, so that later turns can still tell which file was made.
  if (const auto* path = base::find_member(call.input, "output_path")) input["output_path"] = *path;
  return input;
}

Blocks content_of(const StreamResult& reply) {
  auto blocks = reply.thinking_blocks;
  for (const auto& text : reply.text_blocks) {
    if (!text.empty()) blocks.push_back(text_block(text));
  }
  // Also true when there are no texts at all, so a message of calls alone gets a block with a
  // single space ahead of them. Blank texts that are not empty stay in as well.
  if (!reply.tool_uses.empty() && std::ranges::all_of(reply.text_blocks, base::is_blank)) {
    blocks.push_back(text_block(" "));
  }
  for (const auto& call : reply.tool_uses) {
    blocks.push_back({{"type", "tool_use"},
                      {"id", call.id},
                      {"name", call.name},
                      {"input", stored_input(call)}});
    // Set for some calls only. It is kept with its call so that later requests can send it back.
    if (call.thought_signature) blocks.back()["thought_signature"] = *call.thought_signature;
  }
  return blocks;
}

}  // namespace

bool accept_reply(Run& run, StreamResult& reply) {
  return reply.partial ? accept_partial(run, reply) : accept_whole(run, reply);
}

Result<> record_reply(Run& run, const StreamResult& reply, std::uint64_t duration_ms) {
  // Only the first tier that the backend reports is taken. Once one is cached, `build_request` no
  // longer sends the data for classifying the request.
  if (!run.cached_tier && reply.resolved_tier) {
    run.log.debug("[agent] Cached tier from proxy: {}", *reply.resolved_tier);
    run.remember_tier(*reply.resolved_tier);
  }
  TRY(count_tokens(run, reply));

  // Counts turns in a row, and one reply with text sets it back to 0.
  run.turns_without_text = has_text(reply) ? 0 : run.turns_without_text + 1;
  if (const auto warning = run.safety.record_turn()) run.log.debug("[agent] {}", *warning);
  run.last_model = reply.model;
  run.total_credits += reply.credits_deducted.value_or(0);
  log_reply(run, reply, duration_ms);

  // Built before the lock is taken, which then covers only the adding of the message.
  auto content = content_of(reply);
  run.state->lock()->session_manager.add_assistant_message(run.request.session_id,
                                                           std::move(content));
  return {};
}

// False for a reply without text blocks. A block of only spaces counts as text here, unlike in the
// blank test of `content_of`.
bool has_text(const StreamResult& reply) {
  return !std::ranges::all_of(reply.text_blocks, &std::string::empty);
}

}  // namespace velmar_desktop::agent::runner
