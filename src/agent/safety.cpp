/*
 * Counts what one agent run does and answers with a warning, a block or a stop text once a limit
 * is reached. An event is counted before its count is judged, so the limits include it. A tool
 * call is tested against the run's age, the total, the error streaks and then the repeats of the
 * same input. Reads, edits and hashes share `key_of`, so that one file has one key in all of them.
 * Acting on the answer is left to the caller.
 */
#include "agent/safety.h"

#include "base/hash.h"
#include "base/json.h"
#include "base/number.h"
#include "base/text.h"

namespace velmar_desktop::agent::safety {
namespace {

constexpr std::uint64_t MAX_RUN_SECONDS = 3600;
constexpr std::uint64_t REMINDER_MINUTES = 30;
constexpr std::uint64_t MAX_TOOL_CALLS = 200;
// Met rather than passed: the third identical call gives a stop, while the 200th call in total
// still goes through.
constexpr std::uint64_t MAX_IDENTICAL_CALLS = 3;
constexpr std::uint64_t WARN_TOOL_ERRORS = 3;
constexpr std::uint64_t MAX_TOOL_ERRORS = 5;
constexpr std::uint64_t WARN_ERRORS = 5;
constexpr std::uint64_t MAX_ERRORS = 8;
constexpr std::size_t KEPT_ERRORS = 5;
/// A larger file is not compared, as its read would hold it whole.
constexpr std::size_t MOST_HASHED_BYTES = 32 << 20;
constexpr std::size_t KEPT_ERROR_BYTES = 200;
constexpr std::uint64_t WARN_READS = 3;
constexpr std::uint64_t BLOCK_READS = 5;
constexpr std::uint64_t WARN_DIAGNOSTIC_CALLS = 11;
constexpr std::uint64_t WARN_DELETIONS = 3;
constexpr std::uint64_t WARN_FAST_TURNS = 3;
/// Three turns within this span are more than five a minute.
constexpr std::chrono::seconds FAST_SPAN(36);
constexpr std::uint64_t MAX_INPUT_TOKENS = 2'000'000;
constexpr std::uint64_t MAX_OUTPUT_TOKENS = 200'000;

SafetyCheck stop(std::string text) {
  return {SafetyCheck::Kind::Stop, std::move(text)};
}

SafetyCheck warning(std::string text) {
  return {SafetyCheck::Kind::Warning, std::move(text)};
}

/// One key for all spellings of a file.
fs::path key_of(const fs::path& path) {
  // Without a canonical path the parts are only tidied: `a/./b/` becomes `a/b`, while `..` stays,
  // since dropping it could lead to another file.
  if (auto canonical = base::canonical_path(path)) return *canonical;
  fs::path key;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") key /= part;
  }
  return key;
}

}  // namespace

// Age and total return before the error streaks are touched. A warning about errors waits in
// `check` while repeats are counted, and a loop stop replaces it.
SafetyCheck SafetyTracker::record_tool_call(std::string_view name, const Json& input,
                                            bool is_error) {
  last_activity = base::now();
  if (const auto age = base::seconds_since(start); age > MAX_RUN_SECONDS) {
    return stop(fmt::format("Agent run exceeded absolute time limit ({} minutes).", age / 60));
  }
  if (++total_tool_calls > MAX_TOOL_CALLS) {
    return stop(
        fmt::format("Tool call limit exceeded ({} calls). Stopping for safety.", MAX_TOOL_CALLS));
  }

  auto check = count_outcome(name, is_error);
  // A status is polled with the same input over and over, so these calls must not count as
  // repeats. They still count towards the total and the streaks.
  if (check.kind == SafetyCheck::Kind::Stop || name == "get_subagent_status") return check;
  // Repeats add up over the whole run, whatever calls come between them.
  if (++call_counts_[fmt::format("{}:{}", name, base::dump(input))] < MAX_IDENTICAL_CALLS)
    return check;
  return stop(fmt::format(
      "safety:loop_detected -- Tool '{}' called {} times with identical input. Stopping. If the "
      "path was wrong, use file_list to find the correct filename before retrying.",
      name, MAX_IDENTICAL_CALLS));
}

// Success clears both streaks; a failure of another tool restarts only the per-tool one. After
// failures of a, a, b, a the per-tool streak is 1 and the overall one 4.
SafetyCheck SafetyTracker::count_outcome(std::string_view name, bool is_error) {
  if (!is_error) {
    consecutive_tool_errors_ = consecutive_errors_ = 0;
    last_error_tool_.reset();
    return {};
  }
  ++consecutive_errors_;
  consecutive_tool_errors_ = last_error_tool_ == name ? consecutive_tool_errors_ + 1 : 1;
  last_error_tool_ = name;

  // Stops are tested before warnings, as a count of 5 or 8 is also past its warning mark. One tool
  // failing on end warns at 3 and 4 and stops at 5.
  if (consecutive_tool_errors_ >= MAX_TOOL_ERRORS) {
    return stop(
        fmt::format("safety:per_tool_errors -- Tool '{}' failed {} times consecutively. Stopping.",
                    name, consecutive_tool_errors_));
  }
  if (consecutive_errors_ >= MAX_ERRORS) {
    return stop(
        fmt::format("safety:cross_tool_errors -- {} consecutive errors across tools. Stopping.",
                    consecutive_errors_));
  }
  if (consecutive_tool_errors_ >= WARN_TOOL_ERRORS) {
    return warning(
        fmt::format("Warning: Tool '{}' has failed {} times consecutively ({} max). Try a "
                    "different tool or approach, or the agent will stop.",
                    name, consecutive_tool_errors_, MAX_TOOL_ERRORS));
  }
  if (consecutive_errors_ >= WARN_ERRORS) {
    return warning(
        fmt::format("Warning: {} consecutive errors across tools ({} max). Try a different "
                    "approach, or the agent will stop.",
                    consecutive_errors_, MAX_ERRORS));
  }
  return {};
}

void SafetyTracker::record_tool_error(std::string_view name, std::string_view error) {
  recent_errors.emplace_back(name, base::shorten(error, KEPT_ERROR_BYTES));
  if (recent_errors.size() > KEPT_ERRORS) recent_errors.erase(recent_errors.begin());
}

ReadCheck SafetyTracker::record_file_read(const fs::path& path) {
  // Blocked reads count too, so a blocked file stays blocked. Reads 1 and 2 pass silently, 3 and 4
  // warn, and the fifth is refused.
  const auto count = ++file_read_counts_[key_of(path)];
  if (count < WARN_READS) return {};

  auto name = base::file_name(path).value_or("?");
  if (!base::is_valid_utf8(name)) name = "?";
  if (count < BLOCK_READS) {
    return {ReadCheck::Kind::Allowed,
            fmt::format("You've read '{}' {} times this run. Consider a different approach or ask "
                        "the user for guidance.",
                        name, count)};
  }
  return {ReadCheck::Kind::Blocked,
          fmt::format("BLOCKED: Read limit exceeded for '{}' ({} reads). Change your approach -- "
                      "reading the same file repeatedly is not making progress.",
                      name, count)};
}

std::optional<std::string> SafetyTracker::record_tool_category(std::string_view name) {
  // Each test adds 0 or 1. From the eleventh diagnostic call on, every report returns the text
  // until one productive call silences it for good.
  diagnostic_calls_ += base::is_one_of(
      name, {"file_read", "file_list", "file_search", "xlsx_analyze", "workspace_search"});
  productive_calls_ += base::is_one_of(name, {"python", "python_exec", "doc_edit", "document_edit",
                                              "document_create", "file_write", "show_file"});
  if (diagnostic_calls_ < WARN_DIAGNOSTIC_CALLS || productive_calls_ > 0) return std::nullopt;
  return fmt::format(
      "You've made {} diagnostic calls (file_read, xlsx_analyze, etc.) without any productive "
      "edits. If the current approach isn't working, ask the user for guidance.",
      diagnostic_calls_);
}

std::optional<std::string> SafetyTracker::record_file_delete() {
  if (++files_deleted_ < WARN_DELETIONS) return std::nullopt;
  return fmt::format(
      "You have deleted {} files this session. Stop and ask the user if this is intended.",
      files_deleted_);
}

void SafetyTracker::record_file_edited(const fs::path& path) {
  edited_files.insert(key_of(path));
}

bool SafetyTracker::was_file_edited(const fs::path& path) const {
  return edited_files.contains(key_of(path));
}

bool SafetyTracker::record_file_hash(const fs::path& path) {
  // A command beside the write may have put any file there, a sparse one of any size among them.
  const auto bytes = base::read_file(path, MOST_HASHED_BYTES + 1);
  if (!bytes) return false;
  // One byte above the limit was asked for, so that a larger file shows by its size while one of
  // exactly 32 MiB is still compared.
  if (bytes->size() > MOST_HASHED_BYTES) {
    // Otherwise the next small content would be compared with what stood there before the large
    // file.
    file_hashes_.erase(key_of(path));
    return false;
  }
  const auto hash = base::siphash13(*bytes);
  const auto [entry, is_first] = file_hashes_.try_emplace(key_of(path), hash);
  // The first call stores the hash and yields false; later ones swap in the new hash and compare
  // the old. Contents A, A, B, A give false, true, false, false.
  return !is_first && std::exchange(entry->second, hash) == hash;
}

std::optional<std::string> SafetyTracker::record_turn() {
  turn_times_.push_back(base::now());
  if (turn_times_.size() < 3) return std::nullopt;
  // With turns 10 seconds apart, the third spans 20 seconds and is the first fast one, so the
  // fifth brings the warning. A span of 36 seconds or more resets the streak.
  const bool fast = turn_times_.back() - turn_times_[turn_times_.size() - 3] < FAST_SPAN;
  fast_turns_ = fast ? fast_turns_ + 1 : 0;
  if (fast_turns_ < WARN_FAST_TURNS) return std::nullopt;
  return fmt::format("High tool velocity: {} consecutive fast turns", fast_turns_);
}

std::optional<std::string> SafetyTracker::record_usage(std::uint64_t input, std::uint64_t output,
                                                       std::uint64_t cache_read,
                                                       std::uint64_t cache_creation) {
  last_activity = base::now();
  // Sums stop at the maximum, as a wrapped one would look within budget. Cache tokens are totalled
  // without a limit.
  total_input_tokens = base::saturating_add(total_input_tokens, input);
  total_output_tokens = base::saturating_add(total_output_tokens, output);
  total_cache_read_tokens = base::saturating_add(total_cache_read_tokens, cache_read);
  total_cache_creation_tokens = base::saturating_add(total_cache_creation_tokens, cache_creation);

  if (total_input_tokens > MAX_INPUT_TOKENS) {
    return fmt::format("Input token budget exceeded ({} tokens). Stopping.", total_input_tokens);
  }
  if (total_output_tokens > MAX_OUTPUT_TOKENS) {
    return fmt::format("Output token budget exceeded ({} tokens). Stopping.", total_output_tokens);
  }
  return std::nullopt;
}

std::optional<std::string> SafetyTracker::time_warning() const {
  const auto age = base::seconds_since(start);
  // The text comes only at ages from 1801 to 1859 seconds, and at every call made then, since
  // nothing records that it was given.
  if (age / 60 != REMINDER_MINUTES || age % 60 == 0) return std::nullopt;
  return fmt::format(
      "Agent has been running for {} minutes. If the task is nearly complete, finish up. If stuck, "
      "explain the situation to the user.",
      REMINDER_MINUTES);
}

}  // namespace velmar_desktop::agent::safety
