/*
 * Shortens the conversation, either in the store when a session starts or for a single model call.
 * fit_context runs its steps in a fixed order: a pending reset replaces the stored conversation, a
 * copy of it is taken, and that copy passes through the context mode, a pre-compaction and
 * compact_messages, each working on what the step before left. precompact hands on a token
 * estimate with the copy, and the later steps rely on it matching the messages.
 */
#include "runner/context/budget.h"

#include "agent/llm.h"
#include "runner/context/compaction.h"
#include "runner/context/facts.h"
#include "runner/context/message_list.h"
#include "runner/context/modes.h"
#include "runner/side_requests.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::runner {
namespace {

constexpr std::size_t MAX_MESSAGES_AT_START = 20;
constexpr std::size_t KEPT_MESSAGES = 8;
constexpr std::uint64_t PRECOMPACTION_TOKENS = 40'000;
// The upper bound of pre-compaction, equal to `MAX_TOKENS` in compaction.cpp. If this one were
// lower, a context between the two could be too large for precompact and still not large enough
// for compact_messages.
constexpr std::uint64_t LARGE_CONTEXT_TOKENS = 80'000;
constexpr std::size_t MESSAGES_WITH_WHOLE_INPUTS = 4;

/// The summary, followed by the messages from `tail_start` on.
Messages summary_and_tail(std::string_view summary, Messages messages, std::size_t tail_start) {
  // `tail_start` counts from the front of the list as it was given, so the erasure has to come
  // before the summary is inserted.
  messages.erase(messages.begin(), messages.begin() + tail_start);
  messages.insert(messages.begin(), summary_message(summary));
  return messages;
}

void write_checkpoint_file(const Run& run, std::string_view summary) {
  const fs::path workspace = run.request.workspace;
  workspace::write_state_file(
      workspace, workspace::tmp_dir(workspace) / fmt::format("checkpoint_{}.md", run.turn),
      fmt::format("# Checkpoint at turn {}\n\nOriginal task: {}\n\n## Summary\n{}\n", run.turn,
                  run.request.message, summary));
}

void reset_to_checkpoint(Run& run) {
  auto stored = run.conversation();
  const auto before = estimate_tokens(stored);
  auto summary = llm::summarize(run.client, stored, run.request.conversation_id, run.stop);
  // A failed summary does not stop the reset. A note with the error takes its place, and the model
  // goes on from the original task and the preserved context.
  if (!summary) {
    summary =
        fmt::format("[Summary failed: {}. Continuing with truncated context.]", summary.error());
  }
  write_checkpoint_file(run, *summary);

  Messages checkpoint;
  checkpoint.push_back(user_text_message(fmt::format(
      "<semantic_checkpoint>\nThis is a checkpoint reset. The original task was:\n\n{}\n\nSummary "
      "of all work done so far:\n\n{}\n\n{}\n\nContinue from where you left "
      "off.\n</semantic_checkpoint>",
      run.request.message, *summary, build_preserved_context(run))));
  // A closing message with the user role follows the checkpoint whole; one from the assistant is
  // left to the summary.
  if (!stored.empty() && has_role(stored.back(), "user")) {
    checkpoint.push_back(std::move(stored.back()));
  }

  const auto after = estimate_tokens(checkpoint);
  run.log.debug("[agent] Semantic checkpoint: reset context from ~{}K to ~{}K tokens at turn {}",
                before / 1000, after / 1000, run.turn);
  run.trace_turn(
      "hard_compaction",
      {{"tokens_before", before}, {"tokens_after", after}, {"summary_length", summary->size()}});
  count_compaction(run, before, after);
  // The cached summary describes messages that are about to be replaced. Left in place, summary_of
  // could reuse it for the new conversation while it is fresh or when the dropped count happens to
  // match.
  run.summary_cache.reset();
  run.set_conversation(std::move(checkpoint));
}

Messages apply_context_mode(Run& run, Messages stored) {
  const auto mode = parse_context_mode(run.routing.context_mode);
  if (mode.kind == ContextMode::Kind::Full) return stored;
  if (mode.kind == ContextMode::Kind::SummariesOnly && run.turn_summaries.empty()) {
    run.log.debug("[agent] summaries_only requested but no summaries exist, falling back to full");
    run.trace_turn("context_mode_fallback", {{"requested", "summaries_only"},
                                             {"actual", "full"},
                                             {"reason", "no_summaries_available"}});
    return stored;
  }

  const auto before = stored.size();
  auto context = assemble_context(mode, std::move(stored), run.turn_summaries);
  run.log.debug("[agent] Context assembly: {}, {} -> {} messages", mode.describe(), before,
                context.size());
  run.trace_turn("context_assembly", {{"mode", mode.describe()},
                                      {"messages_before", before},
                                      {"messages_after", context.size()},
                                      {"summaries_count", run.turn_summaries.size()}});
  return context;
}

/// Where the user last spoke before the last message, if that is not too far back.
std::size_t precompaction_tail_start(const Messages& context) {
  // Needs a context that is not empty, which precompact ensures by its token bound. Of 20 messages
  // the search starts at index 19 and goes back to 12 at most, a tail of 8. If a user turn starts
  // at 15 it stops there, with a tail of 5.
  auto start = context.size() - 1;
  while (start > 0 && context.size() - start < KEPT_MESSAGES) {
    if (starts_user_turn(context[--start])) break;
  }
  return start;
}

/// Gives the estimate of what it leaves in `context`.
std::uint64_t precompact(Run& run, Messages& context) {
  // Works only above 40,000 and up to 80,000 tokens. Smaller contexts need no summary, and larger
  // ones are left to compact_messages. After a failed call the context is unchanged, so the old
  // estimate still holds.
  const auto before = estimate_tokens(context);
  if (before <= PRECOMPACTION_TOKENS || before > LARGE_CONTEXT_TOKENS) return before;

  run.log.debug("[agent] S4: Gemini pre-compaction triggered, ~{}K tokens", before / 1000);
  const auto summary = call_compact_context(run.client, context, run.request.message, run.stop);
  if (!summary) {
    run.log.debug("[agent] S4: Pre-compaction failed: {}", summary.error());
    return before;
  }
  run.total_credits += summary->credits;

  const auto count = context.size();
  const auto tail_start = precompaction_tail_start(context);
  context = summary_and_tail(summary->text, std::move(context), tail_start);
  const auto after = estimate_tokens(context);
  run.log.debug("[agent] S4: Pre-compacted ~{}K -> ~{}K tokens", before / 1000, after / 1000);
  run.trace_turn("gemini_precompaction", {{"tokens_before", before},
                                          {"tokens_after", after},
                                          {"messages_before", count},
                                          {"messages_after", context.size()}});
  return after;
}

}  // namespace

void compact_at_session_start(Run& run) {
  auto stored = run.conversation();
  const auto before = stored.size();
  if (before <= MAX_MESSAGES_AT_START) return;

  run.log.debug("[agent] Fix 2: Session-start compaction triggered, {} messages", before);
  // Of 25 messages the first 17 are summarized and the last 8 kept, which leaves 9 in the store.
  // If the summary fails, the store stays as it was.
  const auto tail_start = before - KEPT_MESSAGES;
  const auto summary = call_compact_context(run.client, std::span(stored).first(tail_start),
                                            run.request.message, run.stop);
  if (!summary) {
    return run.log.debug("[agent] Fix 2: Session-start compaction failed: {}", summary.error());
  }
  run.set_conversation(summary_and_tail(summary->text, std::move(stored), tail_start));

  const auto after = KEPT_MESSAGES + 1;
  run.log.debug("[agent] Fix 2: Compacted {} -> {} messages at session start", before, after);
  run.log.trace("session_start_compaction",
                {{"messages_before", before}, {"messages_after", after}});
}

Messages fit_context(Run& run) {
  // The flag is cleared as it is read, so one request causes one reset. This comes before the copy
  // is taken, which then starts from the checkpoint.
  if (std::exchange(run.hard_compaction_pending, false)) reset_to_checkpoint(run);
  auto context = run.conversation();
  if (run.turn == 1) context = apply_context_mode(run, std::move(context));
  const auto estimate = precompact(run, context);

  // `context` is already a copy, so this call does not change this turn's messages. The lock is a
  // temporary that ends with the statement and is not held while compact_messages may wait for a
  // model.
  run.state->lock()->session_manager.compact_old_tool_inputs(
      run.request.session_id, MESSAGES_WITH_WHOLE_INPUTS, run.request.workspace);
  // Has to precede compact_messages, which takes the list over and may replace the messages that
  // hold the facts.
  if (estimate > LARGE_CONTEXT_TOKENS) extract_facts_for_memory(context, run.request.workspace);
  return compact_messages(run, std::move(context), estimate);
}

}  // namespace velmar_desktop::agent::runner
