/*
 * Brings an overlong message list down to its first messages, a summary of the middle and its
 * latest messages. compact_messages strips old thinking, measures what is left and lets
 * find_middle choose the range; replace_middle then puts a summary there, followed by the tool
 * exchanges worth keeping whole. Summaries are cached in the run, because the caller's stored
 * conversation stays long and may need the same work on the next turn. Compactions are counted in
 * `run.safety`, from which build_preserved_context tells the model what it must not forget.
 */
#include "runner/context/compaction.h"

#include <algorithm>

#include "agent/llm.h"
#include "base/number.h"
#include "base/text.h"
#include "runner/context/message_list.h"

namespace velmar_desktop::agent::runner {
namespace {

constexpr std::size_t ANSWERS_WITH_THINKING = 2;
constexpr std::size_t MAX_MESSAGES = 30;
constexpr std::uint64_t MAX_TOKENS = 80'000;
constexpr std::size_t MIN_MESSAGES = 9;
constexpr std::size_t HEAD_MESSAGES = 2;
constexpr std::size_t MIN_TAIL_MESSAGES = 6;
constexpr std::uint64_t TAIL_TOKENS = 25'000;
constexpr std::size_t PROTECTED_PERCENT = 30;
constexpr std::uint64_t FRESH_SUMMARY_SECONDS = 30;
constexpr std::uint32_t ESCALATING_COMPACTIONS = 6;
constexpr std::size_t TASK_BYTES = 200;

/// The messages between the head and the tail.
struct Middle {
  std::size_t begin;
  std::size_t end;
};

bool is_too_long(const Messages& list, std::uint64_t estimate) {
  // More than 30 messages are too long whatever their size. Below 9 the tokens do not matter: a
  // head of 2 and a tail of at least 6 would leave nothing between them.
  return list.size() > MAX_MESSAGES || (estimate > MAX_TOKENS && list.size() >= MIN_MESSAGES);
}

std::size_t tail_size(std::span<const Json> list) {
  std::uint64_t tokens = 0;
  std::size_t keep = 0;
  // Counts from the end. The last 6 messages stay however large they are, and more join while the
  // sum is within `TAIL_TOKENS`. At 3,000 tokens each, 8 make 24,000 and the ninth would make
  // 27,000, so 8 are kept.
  for (; keep < std::min(list.size(), MAX_MESSAGES); ++keep) {
    tokens += estimate_tokens(list.subspan(list.size() - keep - 1, 1));
    if (keep >= MIN_TAIL_MESSAGES && tokens > TAIL_TOKENS) break;
  }
  return keep;
}

/// Neither of its ends parts a call from its results.
Middle find_middle(const Messages& list) {
  // Results at the start of the middle answer a call in the head and stay with it; a call just
  // before a tail that opens with results moves into the tail. Of 40 messages with a tail of 10,
  // the middle 2 to 30 can so become 3 to 29. `end` is exclusive.
  Middle middle{HEAD_MESSAGES, list.size() - tail_size(list)};
  while (middle.begin < middle.end && carries_tool_results(list[middle.begin])) ++middle.begin;
  if (middle.begin < middle.end && carries_tool_results(list[middle.end])) {
    const auto& before = list[middle.end - 1];
    if (has_role(before, "assistant") && has_tool_use(before)) --middle.end;
  }
  return middle;
}

bool is_worth_keeping(std::string_view tool, const Json& result) {
  // Results of these tools are kept whatever they say; those of the tools below only when they
  // report a failure.
  if (base::is_one_of(
          tool, {"doc_diff", "doc_read", "doc_extract", "xlsx_analyze", "workspace_search"})) {
    return true;
  }
  return base::is_one_of(tool, {"python", "python_exec", "doc_edit", "sheet_edit"}) &&
         (base::get_bool(result, "is_error") == true ||
          base::contains_any(base::string_or(result, "content"), {"error", "failed"}));
}

// The tool's name stands in the call and the outcome in the result, so both messages are needed to
// decide.
bool is_protected_exchange(const Json& calls, const Json& results) {
  if (!has_role(results, "user")) return false;
  for (const auto& result : blocks_of(results)) {
    if (!has_type(result, "tool_result") || !base::get_string(result, "tool_use_id")) continue;
    for (const auto& call : blocks_of(calls)) {
      if (has_type(call, "tool_use") && is_worth_keeping(base::string_or(call, "name"), result)) {
        return true;
      }
    }
  }
  return false;
}

/// The latest exchanges about documents, within their share of the middle.
std::vector<std::size_t> protected_indices(const Messages& list, Middle middle) {
  std::vector<std::size_t> indices;
  for (auto i = middle.begin + 1; i < middle.end; ++i) {
    if (is_protected_exchange(list[i - 1], list[i])) indices.insert(indices.end(), {i - 1, i});
  }
  // The share is rounded up to an even number so that no pair is split: 25 messages give 7, then
  // 8, which is four exchanges. The oldest go first. A share of 0 sets no limit.
  auto budget = PROTECTED_PERCENT * (middle.end - middle.begin) / 100;
  budget += budget % 2;
  if (budget > 0 && indices.size() > budget) indices.erase(indices.begin(), indices.end() - budget);
  // The indices ascend, so a message that belongs to two neighbouring pairs stands next to its
  // double. Without this it would be sent twice and `dropped` would come out too small.
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

std::string generate_summary(Run& run, std::span<const Json> messages, std::size_t dropped) {
  run.log.debug("[compaction] Generating summary for {} dropped messages via LLM", dropped);
  auto summary = llm::summarize(run.client, messages, run.request.conversation_id, run.stop);
  if (summary) {
    run.log.debug("[compaction] Summary generated: {} chars", summary->size());
    run.trace_turn("compaction_summary",
                   {{"status", "success"}, {"summary_length", summary->size()}});
  } else {
    run.log.debug("[compaction] Summary generation failed: {}. Using placeholder.",
                  summary.error());
    run.trace_turn("compaction_summary", {{"status", "fallback"}, {"error", summary.error()}});
    summary = fmt::format("[{} messages omitted]", dropped);
  }
  // The placeholder is cached as well, so a failing model is not asked again at once.
  run.summary_cache = {*summary, base::now(), dropped};
  return *summary;
}

std::string summary_of(Run& run, std::span<const Json> messages, std::size_t dropped) {
  // Either condition is enough. With a summary made for 12 dropped messages, 14 reuse it after 10
  // seconds but not after 40, while 12 reuse it at any age.
  if (const auto& cache = run.summary_cache) {
    const auto age = base::seconds_since(cache->made);
    if (cache->dropped == dropped || age < FRESH_SUMMARY_SECONDS) {
      run.log.debug("[compaction] Reusing cached summary for {} dropped messages (age: {}s)",
                    dropped, age);
      return cache->text;
    }
  }
  return generate_summary(run, messages, dropped);
}

bool holds_summary(const Json& message) {
  return std::ranges::any_of(blocks_of(message), [](const Json& block) {
    return has_type(block, "text") &&
           base::get_string(block, "text").value_or("").contains("<conversation_summary>");
  });
}

void add_preserved_context(const Run& run, Messages& list) {
  const auto message = std::ranges::find_if(list, holds_summary);
  if (message == list.end()) return;
  auto& block = blocks_of(*message).front();
  if (const auto text = base::get_string(block, "text")) {
    // Added to the text of an existing block, so the number and order of the messages stay as they
    // are.
    block["text"] = fmt::format("{}\n\n{}", *text, build_preserved_context(run));
  }
}

Messages replace_middle(Run& run, const Messages& list, Middle middle, std::uint64_t before) {
  // The summary covers the whole middle, including the exchanges that are also kept; `dropped`
  // counts only the others. A middle of 28 with 8 kept gives 20.
  const auto messages = std::span(list).subspan(middle.begin, middle.end - middle.begin);
  const auto kept = protected_indices(list, middle);
  const auto dropped = messages.size() - kept.size();
  const auto summary = summary_of(run, messages, dropped);

  Messages result(list.begin(), list.begin() + middle.begin);
  result.push_back(
      summary_message(fmt::format("Summary of {} earlier messages:\n\n{}", dropped, summary)));
  for (const auto index : kept) result.push_back(list[index]);
  std::ranges::move(deduplicate_tail(std::span(list).subspan(middle.end)),
                    std::back_inserter(result));

  const auto after = estimate_tokens(result);
  run.log.debug("[compaction] Compacted: {} -> {} messages, ~{}K -> ~{}K tokens", list.size(),
                result.size(), before / 1000, after / 1000);
  run.trace_turn("compaction", {{"messages_before", list.size()},
                                {"messages_after", result.size()},
                                {"tokens_before", before},
                                {"tokens_after", after},
                                {"dropped_count", dropped},
                                {"preserved_count", kept.size()},
                                {"summary_length", summary.size()}});
  count_compaction(run, before, after);
  // Comes after count_compaction, so that the compaction number shown to the model includes this
  // one.
  add_preserved_context(run, result);
  return result;
}

std::string edited_file_names(const std::set<fs::path>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) {
    const auto name = base::file_name(path);
    // A name that is not valid UTF-8 cannot go into the message text, so a question mark stands
    // for it.
    names.push_back(name && base::is_valid_utf8(*name) ? *name : "?");
  }
  return base::join(names, ", ");
}

}  // namespace

Messages compact_messages(Run& run, Messages context, std::uint64_t estimate) {
  auto list = strip_old_thinking_blocks(std::move(context), ANSWERS_WITH_THINKING);
  // A list that was short enough with its thinking need not be measured again.
  if (!is_too_long(list, estimate)) return list;
  // `estimate` still includes the thinking just stripped. At 85,000 tokens before and 70,000
  // after, a list of 20 messages is returned here without a summary.
  const auto before = estimate_tokens(list);
  if (!is_too_long(list, before)) return list;

  const auto middle = find_middle(list);
  // A tail that reaches back to the head leaves nothing to replace.
  if (middle.begin >= middle.end) return list;
  return replace_middle(run, list, middle, before);
}

std::string build_preserved_context(const Run& run) {
  const auto& safety = run.safety;
  std::string text = "<preserved_context>\n";
  if (safety.compactions > 0) {
    text += fmt::format(
        "Compaction #{} in this run. Context was reset -- review summary carefully before "
        "acting.\n",
        safety.compactions);
  }
  if (!run.user_directives.empty()) text += "User directives (MUST follow):\n";
  for (const auto& directive : run.user_directives) text += fmt::format("- {}\n", directive);
  if (!safety.recent_errors.empty()) text += "Recent tool errors (do NOT repeat same approach):\n";
  for (const auto& [tool, error] : safety.recent_errors) {
    text += fmt::format("- {} failed: {}\n", tool, error);
  }
  if (!safety.edited_files.empty()) {
    text += fmt::format("Files edited this session: {}\n", edited_file_names(safety.edited_files));
  }
  // The light tier is not mentioned, since count_compaction may still move the run out of it.
  if (run.cached_tier && run.cached_tier != "light") {
    text += fmt::format("Current tier: {} (do not downgrade)\n", *run.cached_tier);
  }
  text += fmt::format("Original task: {}\n", base::shorten(run.request.message, TASK_BYTES));
  if (run.plan.active && !run.plan.summary.empty()) {
    text += fmt::format("Active todo plan: {}\n", run.plan.summary);
  }
  return text + "</preserved_context>";
}

void count_compaction(Run& run, std::uint64_t tokens_before, std::uint64_t tokens_after) {
  // A summary can be longer than what it replaced; that adds 0 instead of wrapping around.
  run.safety.compaction_tokens_freed += base::saturating_sub(tokens_before, tokens_after);
  // The count goes up on each call, but escalate_tier is first tried at the sixth compaction. Hard
  // resets count too, while the summaries of precompact and compact_at_session_start do not.
  if (++run.safety.compactions >= ESCALATING_COMPACTIONS && run.escalate_tier()) {
    LOG.info("[agent] Auto-escalated to medium: {} compactions in this run",
             run.safety.compactions);
  }
}

}  // namespace velmar_desktop::agent::runner
