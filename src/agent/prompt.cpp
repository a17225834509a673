#include "agent/prompt.h"

#include <algorithm>

#include "base/date.h"
#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "embedded/prompts/reasoning_step.txt.h"
#include "platform/locations.h"
#include "workspace/layout.h"
#include "workspace/paths.h"
#include "workspace/project_context.h"

namespace velmar_desktop::agent::prompt {
namespace {

constexpr std::size_t HISTORY_LINES = 60;
constexpr std::size_t USER_MEMORY_BYTES = 4000;
constexpr std::size_t PROJECT_MEMORY_BYTES = 8000;
constexpr std::size_t WORKSPACE_CONTEXT_BYTES = 3000;
constexpr std::size_t WORKING_MEMORY_BYTES = 12000;
constexpr std::size_t SMALLEST_NOTE_BYTES = 200;
constexpr std::size_t NOTE_SUMMARY_BYTES = 100;
constexpr std::size_t DOCUMENTS_BYTES = 2000;
constexpr std::chrono::seconds PRUNE_AFTER(600);
constexpr std::string_view MINUTE_FORMAT = "%Y-%m-%d %H:%M";

std::string history_section(const fs::path& root, std::string_view session_prefix) {
  const auto tail = workspace::session_log_tail(root, session_prefix, HISTORY_LINES);
  if (base::is_blank(tail)) return "";
  return fmt::format("<conversation_history>\n{}\n</conversation_history>\n\n", tail);
}

std::string memory_section(std::string_view tag, const std::optional<std::string>& text,
                           std::size_t budget) {
  if (!text) return "";
  const auto capped = cap_content(*text, budget);
  return fmt::format("<{0}>\n{1}{2}</{0}>\n", tag, capped, capped.ends_with('\n') ? "" : "\n");
}

/// How far into a note its summary line is sought: a note holds its summary first, and one that
/// does not gets none.
constexpr std::size_t SUMMARY_SEARCH_BYTES = 16 << 10;

/// The first line of `text` that holds more than white space, cut to `NOTE_SUMMARY_BYTES`.
std::string summary_of(std::string_view text) {
  const auto lines = base::lines(text);
  const auto first = std::ranges::find_if_not(lines, base::is_blank);
  return first == lines.end() ? "" : std::string(base::cut_bytes(*first, NOTE_SUMMARY_BYTES));
}

/// A note as the listing shows it. Only its summary is held: a command may leave a great many
/// notes, each of them huge, and the prompt shows no more than a line of each and the end of a few.
struct Note {
  fs::path path;
  std::string name;
  std::optional<base::WallTime> modified;
  std::string summary;
};

std::vector<Note> notes_newest_first(const fs::path& root) {
  std::vector<Note> notes;
  const auto paths = workspace::list_state_dir(root, workspace::working_memory_dir(root));
  if (!paths) return notes;
  for (const auto& path : *paths) {
    Note note{path, base::path_text(path.filename())};
    if (!note.name.ends_with(".md")) continue;
    while (note.name.ends_with(".md")) note.name.resize(note.name.size() - 3);
    if (const auto info = base::file_info(path)) note.modified = info->modified;
    const auto start = workspace::read_state_file_start(root, path, SUMMARY_SEARCH_BYTES);
    if (start && *start) note.summary = summary_of(**start);
    notes.push_back(std::move(note));
  }
  std::ranges::stable_sort(notes, std::greater(), &Note::modified);
  return notes;
}

/// From the first line that begins in `text`, or all of it when it holds no line break.
std::string_view from_line_start(std::string_view text) {
  const auto line_break = text.find('\n');
  return line_break == text.npos ? text : text.substr(line_break + 1);
}

/// `cap_content` of a file's text, of which only the end that it keeps was read.
std::string capped(workspace::StateFileEnd end, std::size_t budget) {
  if (end.size <= budget) return std::move(end.text);
  return std::string(from_line_start(end.text));
}

std::optional<std::string> capped_note(const fs::path& root, const Note& note, std::size_t budget) {
  auto end = workspace::read_state_file_end(root, note.path, budget).value_or(std::nullopt);
  if (!end) return std::nullopt;
  return capped(std::move(*end), budget);
}

/// What a memory section shows of a file, of which only that end is read: a command may make the
/// file huge. None when the file is missing or unreadable, or when the part read holds only white
/// space, which for a file within the budget is all of it.
std::optional<std::string> memory_end(Result<std::optional<workspace::StateFileEnd>> end,
                                      std::size_t budget) {
  if (!end || !*end || base::is_blank((*end)->text)) return std::nullopt;
  return capped(std::move(**end), budget);
}

std::string memory_section(std::string_view tag, const fs::path& root, const fs::path& path,
                           std::size_t budget) {
  return memory_section(tag, memory_end(workspace::read_state_file_end(root, path, budget), budget),
                        budget);
}

std::string working_memory_section(const fs::path& root) {
  const auto notes = notes_newest_first(root);
  if (notes.empty()) return "";
  std::string section =
      "<working_memory>\nAvailable notes (use memory tool to read full content):\n";
  for (const auto& note : notes) section += fmt::format("- {}: {}\n", note.name, note.summary);

  auto budget = base::saturating_sub(WORKING_MEMORY_BYTES, section.size());
  if (budget > SMALLEST_NOTE_BYTES) {
    section += "\nFull content (most recent):\n";
    for (const auto& note : notes) {
      const auto text = capped_note(root, note, budget);
      if (!text) continue;
      const auto entry = fmt::format("\n### {}\n{}\n", note.name, *text);
      section += entry;
      budget = base::saturating_sub(budget, entry.size());
      if (budget < SMALLEST_NOTE_BYTES) break;
    }
  }
  return section + "</working_memory>\n\n";
}

/// The most of the overview that is pruned: each of its headings is looked for in the workspace. A
/// larger overview, which only a workspace of many thousands of documents has, is left as it is
/// until the index writes it anew.
constexpr std::size_t PRUNED_OVERVIEW_BYTES = 1 << 20;
/// How many of the headings that name no path are sought by name in one pruning, each by a walk of
/// the workspace; the others stay until a later one.
constexpr std::size_t MAX_SOUGHT_BY_NAME = 32;

/// A heading holds a path or only a file name, so a document in a sub-folder is sought by name,
/// while `searches` last.
bool document_is_gone(const fs::path& root, std::string_view heading, std::size_t& searches) {
  while (const auto rest = base::strip_prefix(heading, "### ")) heading = *rest;
  const auto name = base::trim(heading);
  if (name.empty() || base::path_exists(root / name)) return false;
  if (searches == 0) return false;
  --searches;
  std::vector<fs::path> hits;
  const auto inside = base::canonical_path(root);
  if (!inside) return true;
  tools::find_by_filename_inner(*inside, name, 0, hits, *inside);
  return hits.empty();
}

std::optional<std::string> without_gone_documents(const fs::path& root, std::string_view overview) {
  std::string kept;
  bool skipping = false;
  bool changed = false;
  auto searches = MAX_SOUGHT_BY_NAME;
  for (const auto line : base::lines(overview)) {
    if (line.starts_with("### ")) skipping = document_is_gone(root, line, searches);
    changed |= skipping;
    if (!skipping) kept.append(line).append("\n");
  }
  if (!changed) return std::nullopt;
  return std::string(base::trim_end(kept));
}

std::string documents_section(const fs::path& root) {
  const auto path = workspace::documents_overview_path(root);
  const auto info = base::file_info(path);
  const auto now = base::wall_now();
  if (!info || info->modified > now || info->modified <= now - PRUNE_AFTER) {
    workspace::update_documents_overview(
        root, [&](const std::string& text) { return without_gone_documents(root, text); },
        PRUNED_OVERVIEW_BYTES);
  }
  return memory_section("workspace_documents", root, path, DOCUMENTS_BYTES);
}

std::string services_section(const std::vector<std::string>& services) {
  if (services.empty()) return "";
  return fmt::format(
      "\n<connected_services>\nYou have connector tools for: {}. Use them directly by name.\n"
      "Call list_available_connectors to discover additional services.\n</connected_services>\n",
      base::join(services, ", "));
}

std::string project_context_section(const fs::path& root) {
  // Read whole or not at all: its first part would not parse.
  const auto text = workspace::whole_state_file(root, workspace::project_context_path(root),
                                                tools::project_context::MAX_STORE_BYTES)
                        .value_or("");
  std::vector<std::pair<std::string, Json>> leaves;
  tools::project_context::flatten_keys(base::parse_json(text).value_or(Json()), "", leaves);
  if (leaves.empty()) return "";

  std::string section = "<project_context>\n";
  for (const auto& [key, value] : leaves) {
    section += fmt::format("{}: {}\n", key, tools::project_context::display_value(value));
  }
  return section + "</project_context>\nUse the above project context to inform your responses.\n";
}

std::string date_text() {
  const auto now = base::wall_now();
  const auto zone = base::time_zone_name();
  return fmt::format("{} ({}UTC{})", base::format_local(now, MINUTE_FORMAT),
                     zone ? *zone + ", " : "", base::format_local(now, "%:z"));
}

std::string_view mode_line(bool read_only) {
  if (!read_only) return "\nMode: read-write";
  return "\nMode: READ-ONLY -- you may read/analyze files but MUST NOT create, modify, or delete "
         "workspace files. .velmar/tmp/ is still writable for intermediate processing.";
}

std::string_view output_format_line(std::string_view format) {
  if (format == "docx")
    return "\nOutput format: DOCX requested. Use doc_create for the final document.";
  if (format == "xlsx")
    return "\nOutput format: XLSX requested. Use sheet_create for the final spreadsheet.";
  if (format == "pdf")
    return "\nOutput format: PDF requested. Use python fpdf2 for the final document.";
  return "\nOutput format: markdown. Wrap your document in <file path=\"...\" format=\"md\"> tags. "
         "Do NOT call doc_create -- use <file> tags instead.";
}

}  // namespace

std::string build_dynamic_context(std::string_view workspace,
                                  const std::vector<std::string>& connected_services,
                                  bool read_only, const std::optional<std::string>& output_format,
                                  const std::optional<std::string>& session_prefix) {
  const fs::path root(workspace);
  std::string text;
  if (session_prefix) text += history_section(root, *session_prefix);
  if (const auto user_dir = platform::user_dir()) {
    text += memory_section(
        "user_memory",
        memory_end(workspace::read_user_file_end(*user_dir / "memory.md", USER_MEMORY_BYTES),
                   USER_MEMORY_BYTES),
        USER_MEMORY_BYTES);
  }
  text += memory_section("project_memory", root, workspace::project_memory_path(root),
                         PROJECT_MEMORY_BYTES);
  text += memory_section("workspace_context", root, workspace::workspace_context_path(root),
                         WORKSPACE_CONTEXT_BYTES);
  text += working_memory_section(root);
  text += documents_section(root);
  text += "\nYou have persistent memory. Current content is shown above. Use memory to update.\n";
  text += services_section(connected_services);
  text += project_context_section(root);
  text += fmt::format("\nWorkspace: {}\nDate: {}{}", workspace, date_text(), mode_line(read_only));
  if (output_format) text += output_format_line(*output_format);
  return text;
}

std::string_view cap_content(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return text;
  return from_line_start(text.substr(base::ceil_char_boundary(text, text.size() - budget)));
}

std::string step_prompts::reasoning_prompt(std::string_view workspace,
                                           std::string_view session_log) {
  const auto time = base::format_local(base::wall_now(), MINUTE_FORMAT);
  auto text = base::fill_template(embedded::prompts_reasoning_step_txt,
                                  {{"workspace", workspace}, {"time", time}});
  if (session_log.empty()) return text;
  return fmt::format("{}\n## Previous conversation in this session\n{}\n", text, session_log);
}

}  // namespace velmar_desktop::agent::prompt
