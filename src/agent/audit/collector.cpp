/*
 * Turns the tool calls of one run into an audit entry and appends it as JSON to the conversation's
 * trail in the workspace. Calls are recorded as they start and matched with their results by name;
 * at the end each is sorted into lists of files, activities and errors. When summaries are enabled
 * and there is a backend, a background task then asks for one and appends it to the same trail.
 */
#include "agent/audit/collector.h"

#include <ranges>

#include <fcntl.h>

#include "agent/audit/extract.h"
#include "agent/audit/folder.h"
#include "base/date.h"
#include "base/log.h"
#include "base/text.h"
#include "workspace/layout.h"
#include "workspace/root.h"

namespace velmar_desktop::agent::audit {
namespace {

using namespace std::chrono_literals;

constexpr base::Logger LOG("velmar_desktop::agent::audit");

constexpr std::size_t TEXT_BYTES = 200;
constexpr std::size_t CALC_RESULT_BYTES = 100;
constexpr auto SUMMARY_LIMIT = 15s;

std::string input_text(const ToolRecord& call, std::initializer_list<std::string_view> keys,
                       std::string_view fallback = "") {
  return std::string(base::first_string(call.input, keys).value_or(fallback));
}

std::optional<std::string> file_saved_by_script(const ToolRecord& call) {
  // The result is lowered first, so the markers here must be written in lower case. Without one of
  // them the script counts as having saved nothing.
  if (!base::contains_any(base::to_lower(call.result), {"ok. script completed", "file_written"})) {
    return std::nullopt;
  }
  return extract_python_file_path(input_text(call, {"code"}));
}

/// The workspace's file at `path`, described beneath the workspace's handle and not at a link:
/// none outside it, also where a folder on the way is a link that leads out.
std::optional<base::FileInfo> workspace_file(std::string_view path, const fs::path& workspace) {
  if (workspace.empty() || path.empty()) return std::nullopt;
  const auto root = tools::WorkspaceRoot::open(workspace);
  if (!root) return std::nullopt;
  // Beneath "/w", "a/../b.txt" and "/w/b.txt" both become "b.txt". "../x" stays "../x", and
  // "/etc/x" replaces the workspace when joined and becomes "../etc/x", so both are refused.
  const auto relative = (workspace / path).lexically_normal().lexically_relative(workspace);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  // O_PATH asks for no right to read the file, as only its description is needed. The workspace
  // itself, as ".", gets this far and is turned down by the check for a regular file.
  const auto file = root->open(relative, O_PATH | O_NOFOLLOW);
  if (!file) return std::nullopt;
  const auto info = base::file_info(*file);
  if (!info || !info->is_file()) return std::nullopt;
  return *info;
}

// Gives 0 also for a file that is missing or outside the workspace, so 0 does not prove that the
// file is empty.
std::uint64_t size_of(std::string_view path, const fs::path& workspace) {
  const auto file = workspace_file(path, workspace);
  return file ? file->size : 0;
}

// Expects a call that did not fail, since the lists tell what was done to files. A call without a
// path adds nothing.
void add_file_item(const ToolRecord& call, const fs::path& workspace, TurnAuditEntry& entry) {
  using enum ToolCategory;
  const auto category = classify_tool(call.name);
  if (category == Python) {
    // A script that saves over a file has changed it; the commit backed up the old one first.
    const auto path = file_saved_by_script(call);
    // Whether the file existed was noted before the script ran; by now it would be there in both
    // cases.
    if (path && call.saved_file_existed) {
      entry.files_modified.push_back(
          {*path, "python_exec", {}, lookup_backup_path(*path, workspace)});
    } else if (path) {
      // The size is read from disk at the end of the run, so it includes what later calls did to
      // the file. Other created files take theirs from the tool's result.
      entry.files_created.push_back({*path, "python_exec", size_of(*path, workspace)});
    }
    return;
  }

  const auto path = category == Create ? extract_output_path(call.input) : extract_path(call.input);
  if (path.empty()) return;
  switch (category) {
    case Read: entry.files_read.push_back({path, call.name}); break;
    case Create: entry.files_created.push_back({path, call.name, extract_size(call.result)}); break;
    case Delete: entry.files_deleted.push_back({path, lookup_backup_path(path, workspace)}); break;
    case Modify:
      entry.files_modified.push_back(
          {path, call.name, extract_operations(call.result), lookup_backup_path(path, workspace)});
      break;
    default: break;
  }
}

// Any other action, or none at all, counts as a read: "list" goes to `memory_reads`, "append" to
// `memory_writes`.
bool changes_memory(const ToolRecord& call) {
  return base::is_one_of(input_text(call, {"action"}),
                         {"write", "save", "append", "add", "set_key", "delete_key", "clear"});
}

void add_activity_item(const ToolRecord& call, TurnAuditEntry& entry) {
  using enum ToolCategory;
  switch (classify_tool(call.name)) {
    case Search:
      // The text of a failed search is an error message, in which a number would not be a count of
      // results.
      entry.web_searches.push_back(
          {input_text(call, {"query"}), call.is_error ? 0 : extract_result_count(call.result)});
      break;
    case Fetch:
      if (auto url = input_text(call, {"url"}); !url.empty()) entry.web_fetches.push_back({url});
      break;
    case Browser:
      // Without an action in the input, the tool's own name stands for it.
      entry.browser_actions.push_back(
          {input_text(call, {"url", "target"}), input_text(call, {"action"}, call.name)});
      break;
    case Shell:
      entry.shell_commands.push_back(
          {base::shorten(input_text(call, {"command", "code"}), TEXT_BYTES),
           extract_exit_code(call.result, call.is_error)});
      break;
    case Calc:
      entry.calculations.push_back({input_text(call, {"expression", "expr"}),
                                    base::shorten(call.result, CALC_RESULT_BYTES)});
      break;
    case Subagent:
      entry.subagents.push_back({base::shorten(input_text(call, {"task", "prompt"}), TEXT_BYTES),
                                 input_text(call, {"model"}, "default")});
      break;
    case Memory:
      (changes_memory(call) ? entry.memory_writes : entry.memory_reads)
          .push_back(input_text(call, {"key", "scope"}));
      break;
    default: break;
  }
}

TurnAuditEntry build_entry(const std::vector<ToolRecord>& calls, const FinishedRun& run) {
  TurnAuditEntry entry{.session_id = run.session_id,
                       .conversation_id = run.conversation_id,
                       .turn = run.turn,
                       .timestamp = base::format_utc(base::wall_now()),
                       .model = run.model,
                       .input_tokens = run.input_tokens,
                       .output_tokens = run.output_tokens,
                       .credits = run.credits};
  for (const auto& call : calls) {
    if (call.is_error) {
      // A failed call is kept out of the file lists but still goes through the activities below,
      // so a failed shell command shows up both as an error and as a command.
      entry.errors.push_back({call.name, base::shorten(call.result, TEXT_BYTES)});
    } else {
      add_file_item(call, run.workspace, entry);
    }
    add_activity_item(call, entry);
  }
  return entry;
}

Result<> request_audit_summary(const FinishedRun& run, const std::string& entry_text,
                               std::stop_token stop) {
  // `entries` carries the entry's JSON as one string, not as a nested object.
  const Json body = {
      {"conversation_id", run.conversation_id}, {"entries", entry_text}, {"language", "en"}};
  const auto reply = TRY(with_context(
      run.backend->versioned().post("/api/audit-summarize", body,
                                    {.timeout = SUMMARY_LIMIT, .stop = std::move(stop)}),
      "Request failed"));
  if (!reply.ok()) return fail("Proxy returned {}", reply.status_text());

  const auto summary = base::string_or(TRY(with_context(reply.json(), "Parse failed")), "summary");
  // A reply without a summary is no failure; the trail just gets no summary line.
  if (summary.empty()) return {};
  return append_line(run.workspace, trail_path(run.workspace, run.conversation_id),
                     summary_line(run.turn, summary),
                     {"Failed to open audit file for summary", "Failed to write audit summary"});
}

}  // namespace

// "host/api/chat/api/chat" becomes "host", while "host/api/v2/chat" is returned unchanged because
// it does not end in the whole path.
std::string summary_base_url(std::string_view chat_url) {
  constexpr std::string_view CHAT_PATH = "/api/chat";
  while (chat_url.ends_with(CHAT_PATH)) chat_url.remove_suffix(CHAT_PATH.size());
  return std::string(chat_url);
}

// Must be called before the tool runs: for a script it looks whether the target file is already
// there, which decides later between created and modified.
void AuditCollector::record_tool_call(std::string_view name, const Json& input) {
  auto& record = records_.emplace_back(ToolRecord{.name = std::string(name), .input = input});
  if (classify_tool(name) == ToolCategory::Python) {
    const auto saved = extract_python_file_path(input_text(record, {"code"}));
    record.saved_file_existed = saved && workspace_file(*saved, workspace_).has_value();
  }
}

void AuditCollector::record_tool_result(std::string_view name, std::string_view result,
                                        bool is_error) {
  // With two open calls of one name, the first result goes to the second call and the next result
  // to the first. A result that finds no open call is dropped.
  for (auto& record : records_ | std::views::reverse) {
    if (record.name != name || !record.result.empty()) continue;
    record.result = result;
    record.is_error = is_error;
    return;
  }
}

// Leaves the records in place, so a second call would append the same calls again.
Result<TurnAuditEntry> AuditCollector::finalize(const FinishedRun& run,
                                                base::TaskGroup& tasks) const {
  auto entry = build_entry(records_, run);
  const auto text = base::dump(entry.to_json());
  TRY(with_context(workspace::create_state_dir(run.workspace, audit_dir(run.workspace)),
                   "Failed to create audit dir"));
  // Written before the summary task starts, so that the summary line follows its entry. When this
  // fails, no summary is asked for.
  TRY(append_line(run.workspace, trail_path(run.workspace, run.conversation_id), text,
                  {"Failed to open audit file", "Failed to write audit entry"}));

  if (summary_enabled_ && run.backend) {
    // The task may outlive this call, so it holds its own copies of the run and the text.
    tasks.spawn("audit summary", [run, text](std::stop_token stop) {
      const auto asked = request_audit_summary(run, text, std::move(stop));
      // By now the entry is already in the trail, so a failed summary is only logged and does not
      // reach the caller.
      if (!asked) LOG.debug("[audit] summary request failed: {}", asked.error());
    });
  }
  return entry;
}

}  // namespace velmar_desktop::agent::audit
