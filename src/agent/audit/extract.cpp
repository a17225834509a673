/*
 * Works out audit details from what a tool call shows: its name, its JSON input, its result text
 * or the script it ran. `classify_tool` sorts the call by name, and the extractors then search for
 * fixed phrases and keys, falling back to an empty value, 0 or -1 when they find nothing. They
 * depend on the exact wording of the tools' results, so a change of wording there has to be
 * matched here. `lookup_backup_path` alone goes beyond the call, to the file history.
 */
#include "agent/audit/extract.h"

#include <algorithm>
#include <charconv>
#include <ranges>

#include "base/json.h"
#include "base/regex.h"
#include "base/text.h"
#include "workspace/file_history.h"
#include "workspace/paths.h"

namespace velmar_desktop::agent::audit {
namespace {

constexpr std::size_t OPERATION_BYTES = 150;
constexpr std::int32_t UNKNOWN_EXIT_CODE = -1;

std::vector<std::string> marked_lines(const std::vector<std::string_view>& lines) {
  std::vector<std::string> marked;
  for (const auto line : lines) {
    if (base::contains_any(line, {"<-- MODIFIED", "<-- NEW"})) {
      marked.push_back(base::shorten(base::trim(line), OPERATION_BYTES));
    }
  }
  return marked;
}

// Takes the lines below a "Changes:" heading up to a blank line or the next known heading; text on
// the heading line itself is not taken. For example, "Changes:", "  A1 = 5", "", "B2 = 6" gives
// just "A1 = 5".
std::vector<std::string> listed_changes(const std::vector<std::string_view>& lines) {
  std::vector<std::string> changes;
  bool listing = false;
  for (const auto line : lines) {
    if (line.starts_with("Changes:")) {
      listing = true;
    } else if (listing) {
      const auto change = base::trim(line);
      if (change.empty() || change.starts_with("Warnings:") || change.starts_with("Sheets:")) break;
      changes.push_back(base::shorten(change, OPERATION_BYTES));
    }
  }
  return changes;
}

// Judges one line by its text, without parsing the script. A `with open(` line needs a writing
// mode, so `with open("a.csv", "w")` counts and `with open("a.csv")` does not. Other lines need a
// save or write call, and both kinds need a known file extension.
bool saves_a_file(std::string_view line) {
  static const base::Regex WRITING_MODE(R"(,\s*(?:mode\s*=\s*)?["'][wax][bt+]*["'])");
  const bool writes = line.contains("with open(") ? WRITING_MODE.is_match(line)
                                                  : base::contains_any(line, {".save(", ".write("});
  return writes && base::contains_any(line, {".xlsx", ".docx", ".pdf", ".csv", ".png", ".html"});
}

std::optional<std::string> first_quoted(std::string_view line) {
  const auto start = line.find(line.contains('"') ? '"' : '\'');
  if (start == line.npos) return std::nullopt;
  // The closing quote must be of the same kind as the opening one, so `"it's.csv"` gives
  // `it's.csv`.
  const auto end = line.find(line[start], start + 1);
  if (end == line.npos) return std::nullopt;
  return std::string(line.substr(start + 1, end - start - 1));
}

}  // namespace

// Names are compared whole, so a tool that is not listed here ends up as `Other`.
ToolCategory classify_tool(std::string_view name) {
  using enum ToolCategory;
  using base::is_one_of;
  if (is_one_of(name, {"pdf_read", "doc_read", "file_read", "docx_read", "xlsx_read", "doc_section",
                       "doc_structure", "doc_smart_read", "xlsx_analyze"})) {
    return Read;
  }
  if (is_one_of(name, {"doc_edit", "file_edit", "sheet_edit", "file_write"})) return Modify;
  if (is_one_of(name, {"doc_create", "render_html", "sheet_create", "chart_create"})) return Create;
  if (name == "file_delete") return Delete;
  if (name == "web_search") return Search;
  if (is_one_of(name, {"web_fetch", "web_extract", "http_request"})) return Fetch;
  if (is_one_of(name, {"browser", "browser_read", "browser_click", "browser_navigate",
                       "browser_screenshot"})) {
    return Browser;
  }
  if (is_one_of(name, {"shell", "shell_exec"})) return Shell;
  if (name == "calc") return Calc;
  if (is_one_of(name, {"spawn_subagent", "check_subagent"})) return Subagent;
  if (is_one_of(name, {"python", "python_exec"})) return Python;
  return name == "memory" ? Memory : Other;
}

std::string extract_path(const Json& input) {
  return std::string(base::first_string(input, {"file_path", "path", "file"}).value_or(""));
}

std::string extract_output_path(const Json& input) {
  return std::string(base::first_string(input, {"output_path", "file_path", "path"}).value_or(""));
}

std::uint64_t extract_size(std::string_view result) {
  const auto value = base::parse_json(result);
  return value ? base::get_u64(*value, "sizeBytes").value_or(0) : 0;
}

std::int32_t extract_exit_code(std::string_view result, bool is_error) {
  // A success is 0 by definition, and its text is not searched.
  if (!is_error) return 0;
  auto code = UNKNOWN_EXIT_CODE;
  if (const auto rest = base::strip_prefix(result, "Command exited with code ")) {
    // `from_chars` stops at the first character that is not part of the number and leaves `code`
    // alone if there is none or it does not fit. "Command exited with code 127: not found" gives
    // 127, and an unreadable number keeps -1.
    std::from_chars(rest->data(), rest->data() + rest->size(), code);
  }
  return code;
}

std::vector<std::string> extract_operations(std::string_view result) {
  const auto lines = base::lines(result);
  auto marked = marked_lines(lines);
  // The heading's list is used only when no line carries a marker, so the two sources are never
  // mixed.
  return marked.empty() ? listed_changes(lines) : marked;
}

std::uint32_t extract_result_count(std::string_view result) {
  // Searching from the end finds the last such heading, so the same words earlier in the result
  // are not counted from. "\n\nSources:\n- a\n- b" gives 2.
  const auto sources = result.rfind("\n\nSources:");
  if (sources == result.npos) return 0;
  return std::ranges::count_if(base::lines(result.substr(sources)),
                               [](std::string_view line) { return line.starts_with("- "); });
}

std::optional<std::string> extract_python_file_path(std::string_view code) {
  for (const auto line : base::lines(code)) {
    if (!saves_a_file(line)) continue;
    // A saving line without a quoted text, such as one that is given a variable, does not end the
    // search.
    if (auto path = first_quoted(line)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> lookup_backup_path(std::string_view path, const fs::path& workspace) {
  // The path has to be resolved before the comparison below, which is against the manifest's own
  // full form. An absolute `path` replaces `workspace` when the two are joined.
  const auto original = tools::resolve_write_target(workspace / path);
  const auto history = tools::file_history::history_dir();
  const auto manifest = tools::file_history::read_manifest();
  if (!original || !history || !manifest) return std::nullopt;
  // Walking backwards returns the entry nearest the manifest's end, which counts as the newest.
  for (const auto& entry : *manifest | std::views::reverse) {
    if (entry.original_path == *original) return base::path_text(*history / entry.backup_filename);
  }
  return std::nullopt;
}

}  // namespace velmar_desktop::agent::audit
