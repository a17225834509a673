#include "runner/memory_files.h"

#include <algorithm>

#include "base/date.h"
#include "base/regex.h"
#include "base/text.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::runner {
namespace {

constexpr std::size_t LOGGED_MESSAGE_BYTES = 200;
constexpr std::size_t LOGGED_ANSWER_BYTES = 1500;
constexpr std::size_t MAX_LOG_BYTES = 40'000;
constexpr std::size_t KEPT_LOG_BYTES = 20'000;
constexpr std::string_view RECAP_SECTION = "## Session Log";
constexpr std::size_t RECAP_HEADING_BYTES = 100;
constexpr std::size_t MAX_CONTEXT_BYTES = 2500;
constexpr std::size_t RECOVERED_NOTE_BYTES = 2000;

std::string labelled_list(std::string_view label, const std::vector<std::string>& names) {
  return names.empty() ? "" : fmt::format(" [{}: {}]", label, base::join(names, ", "));
}

/// Of the log's last bytes, those from its first entry on.
std::string_view newest_entries(std::string_view tail) {
  const auto entry = tail.find("\n[user]");
  return entry == tail.npos ? tail : tail.substr(entry);
}

bool is_protected(std::string_view line) {
  return line.starts_with("[error]") || line.starts_with("[directive]");
}

std::optional<std::string> with_line(std::string_view context, std::string_view line) {
  auto lines = base::lines(context);
  if (std::ranges::find(lines, line) != lines.end()) return std::nullopt;
  lines.push_back(line);

  std::size_t size = 0;
  for (const auto held : lines) size += held.size() + 1;
  while (size > MAX_CONTEXT_BYTES) {
    auto evicted = std::ranges::find_if_not(lines, is_protected);
    if (evicted == lines.end()) evicted = lines.begin();
    size -= evicted->size() + 1;
    lines.erase(evicted);
  }
  return base::join(lines, "\n");
}

}  // namespace

void append_session_log(const fs::path& workspace, std::string_view session_id,
                        const SessionLogEntry& entry) {
  const auto path = workspace::session_log_path(workspace, session_id);
  const auto text = fmt::format(
      "\n[user] {}\n[agent] {}{}{}\n", base::cut_bytes(entry.user_message, LOGGED_MESSAGE_BYTES),
      base::cut_bytes(entry.answer, LOGGED_ANSWER_BYTES), labelled_list("tools", entry.tools),
      labelled_list("memory", entry.memory_keys));
  if (!workspace::append_state_file(workspace, path, text)) return;

  // Only the end is read, so that a log grown huge by other hands is cut back all the same.
  const auto lock = workspace::lock_state_files();
  const auto end = workspace::read_state_file_end(workspace, path, KEPT_LOG_BYTES);
  if (end && *end && (*end)->size > MAX_LOG_BYTES)
    workspace::write_state_file(workspace, path, newest_entries((*end)->text));
}

std::string add_session_recap(std::string_view memory, std::string_view recap,
                              const std::vector<std::string>& file_names) {
  const auto opening = base::shorten(recap, RECAP_HEADING_BYTES);
  const auto heading = opening.empty() ? "" : base::lines(opening).front();
  const auto section = memory.contains(RECAP_SECTION) ? "" : fmt::format("{}\n\n", RECAP_SECTION);
  return fmt::format("{}\n\n{}### {} -- {}\nFiles: {}\nResult: {}\n", base::trim_end(memory),
                     section, base::format_local(base::wall_now(), "%Y-%m-%d %H:%M"), heading,
                     file_names.empty() ? "none" : base::join(file_names, ", "), recap);
}

std::string rotate_session_recaps(std::string_view memory, std::size_t keep) {
  static const base::Regex BOUNDARY(R"((?<=\n)(?:(### \d{4}-\d\d-\d\d \d\d:\d\d -- )|## ))");
  std::string rotated(memory);
  const auto section = memory.find(RECAP_SECTION);
  if (section == memory.npos) return rotated;

  const auto boundaries = BOUNDARY.find_all(memory);
  std::size_t end = memory.size();
  std::size_t newer = 0;
  for (auto at = boundaries.rbegin(); at != boundaries.rend() && at->start > section; ++at) {
    const bool is_recap = !(*at)[1].empty();
    if (is_recap && ++newer > keep) rotated.erase(at->start, end - at->start);
    end = at->start;
  }
  return rotated;
}

std::string on_one_line(std::string_view text) {
  std::string line(text);
  std::ranges::replace_if(line, [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return line;
}

void append_workspace_context(const fs::path& workspace, std::string_view line) {
  if (line.size() + 1 > MAX_CONTEXT_BYTES) return;
  workspace::update_state_file(
      workspace, workspace::workspace_context_path(workspace),
      [&](const std::string& context) { return with_line(context, on_one_line(line)); },
      WORKSPACE_CONTEXT_READ_BYTES);
}

void append_dated_note(const fs::path& workspace, std::string_view kind, std::string_view text) {
  const auto today = base::format_local(base::wall_now(), "%Y-%m-%d");
  append_workspace_context(workspace, fmt::format("[{}] [{}] {}", kind, today, text));
}

std::optional<std::string> recover_working_memory(const fs::path& workspace) {
  std::vector<std::string> pieces;
  const auto folder = workspace::working_memory_dir(workspace);
  for (const auto& path :
       workspace::list_state_dir(workspace, folder).value_or(std::vector<fs::path>())) {
    if (base::extension(path) != "md") continue;
    // Enough to tell a note longer than what is shown, whatever character ends that part.
    const auto text = workspace::read_state_file_start(workspace, path, RECOVERED_NOTE_BYTES + 4);
    if (!text || !*text || base::is_blank(**text)) continue;
    const auto name = path.stem().string();
    pieces.push_back(fmt::format("[{}]\n{}", base::is_valid_utf8(name) ? name : "unknown",
                                 base::shorten(**text, RECOVERED_NOTE_BYTES, "...[truncated]")));
  }
  if (pieces.empty()) return std::nullopt;
  return base::join(pieces, "\n\n");
}

}  // namespace velmar_desktop::agent::runner
