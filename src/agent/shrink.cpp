/*
 * Makes old tool traffic shorter in two passes over the messages. The first replaces or cuts long
 * inputs of tool_use blocks, depending on the tool, and tries to save python_exec code to a file
 * beforehand. The second cuts long tool_result texts; as a result names its call only by id, the
 * pass first maps call ids to tool names. Either pass may meet messages it has handled before, so
 * thresholds and markers have to leave shortened text alone.
 */
#include "agent/shrink.h"

#include <map>

#include "agent/messages.h"
#include "base/regex.h"
#include "base/text.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::session {
namespace {

constexpr std::size_t SHORT_INPUT_BYTES = 500;
constexpr std::size_t LONG_INPUT_BYTES = 2000;
constexpr std::size_t LONG_MEMORY_BYTES = 1000;
constexpr std::size_t ORDINARY_RESULT_LIMIT = 500;
constexpr std::size_t SCRIPT_RESULT_EDGE = 500;
constexpr std::size_t CONNECTOR_ERROR_BYTES = 100;
constexpr std::size_t HTML_BYTES = 200;

void for_each_block(std::span<Json> messages, std::string_view role, std::string_view type,
                    const auto& visit) {
  for (auto& message : messages) {
    if (!has_role(message, role)) continue;
    for (auto& block : blocks_of(message)) {
      if (has_type(block, type)) visit(block);
    }
  }
}

std::optional<fs::path> save_script(std::string_view code, const fs::path& workspace) {
  const auto folder = workspace::scripts_dir(workspace);
  // Creation must fail on a name that is taken, as that moves the counter on: `1000_1.py` is
  // followed by `1000_2.py`. Any other error gives up, or the loop might never end.
  for (int counter = 1;; ++counter) {
    const auto path = folder / fmt::format("{}_{}.py", base::unix_seconds(), counter);
    // Written in the folder as it was reached, through no link: a command may have swapped it.
    const auto slot = workspace::scratch_slot(workspace, path);
    if (!slot) return std::nullopt;
    const auto created = slot->create(code, {.permissions = 0600, .durable = false});
    if (created) return path;
    if (created.error().kind != base::FileError::Kind::AlreadyExists) return std::nullopt;
  }
}

// The note names a path only once the file exists. `size` measures the whole dumped input, not the
// code alone.
Json script_note(const Json& input, std::size_t size, const fs::path& workspace) {
  const auto code = base::get_string(input, "code");
  const auto path = code ? save_script(*code, workspace) : std::nullopt;
  const auto note = path ? fmt::format("[script saved to {} before compacting, {} chars]",
                                       base::path_text(*path), size)
                         : fmt::format("[script executed, {} chars]", size);
  return {{"language", base::string_or(input, "language", "python")}, {"note", note}};
}

void cut_member(Json& input, const char* key, std::size_t longer_than) {
  constexpr std::string_view MARKER = "...[truncated]";
  const auto text = base::get_string(input, key).value_or("");
  // Our own cut is left as it is, so that a character split at the cut does not add dots each time.
  const auto stem = base::strip_suffix(text, MARKER);
  // A cut task has up to 500 bytes plus a marker of 14, which can put it over its limit of 500
  // again; the stem test keeps it from a second cut. A missing member counts as empty and returns
  // here.
  if (text.size() <= longer_than || (stem && stem->size() <= SHORT_INPUT_BYTES)) return;
  input[key] = base::shorten(text, SHORT_INPUT_BYTES, MARKER);
}

// Sizes are those of the dumped JSON. A tool with its own branch never reaches the general rule,
// and for the rest an input of 501 to 2000 bytes stays whole.
void compact_input(std::string_view tool, Json& input, const fs::path& workspace) {
  const auto size = base::dump(input).size();
  if (size <= SHORT_INPUT_BYTES) return;

  if (tool == "shell") {
    input = {{"note", fmt::format("[command executed, {} chars]", size)}};
  } else if (tool == "memory") {
    cut_member(input, "content", LONG_MEMORY_BYTES);
  } else if (tool == "doc_create" || tool == "sheet_create") {
    // Built apart from `input`, because `path` points into it and must be copied before it is
    // replaced.
    Json note = {{"note", "Content omitted from history."}};
    if (const auto* path = base::find_member(input, "output_path")) note["output_path"] = *path;
    input = std::move(note);
  } else if (tool == "python_exec") {
    input = script_note(input, size, workspace);
  } else if (tool == "spawn_subagent") {
    cut_member(input, "task", SHORT_INPUT_BYTES);
  } else if (size > LONG_INPUT_BYTES) {
    input = {{"note", fmt::format("[tool input compacted, {} chars]", size)}};
  }
}

/// None for a tool that is not one of ours.
std::optional<std::size_t> result_limit(std::string_view tool) {
  // The limit is half the size at which cutting starts: with 200, a text of 400 bytes stays and
  // one of 401 is cut to 200. Being listed also exempts a tool from the connector rule.
  if (base::is_one_of(tool, {"show_file", "doc_create", "sheet_create"})) return 200;
  if (tool == "spawn_subagent") return 800;
  if (tool == "python_exec") return 1000;
  if (base::is_one_of(tool, {"file_read",  "file_write",      "file_delete",
                             "file_list",  "file_search",     "workspace_search",
                             "web_search", "web_extract",     "doc_diff",
                             "doc_edit",   "doc_extract",     "xlsx_analyze",
                             "sheet_edit", "document_edit",   "document_create",
                             "calc",       "shell_exec",      "install_package",
                             "memory",     "request_context", "get_subagent_status",
                             "browser",    "render_html",     "todo_update"})) {
    return ORDINARY_RESULT_LIMIT;
  }
  return std::nullopt;
}

/// Whether `text` is already one of the shortened results below. Those are at most twice the HTML
/// cut long, so a longer text that happens to end with the same marker is shortened like any other.
bool is_already_shortened(std::string_view text) {
  static const base::Regex marker(
      R"(\n\[(?:connector error|HTML content) truncated, \d+ bytes total\]$)");
  return text.size() <= 2 * HTML_BYTES && marker.is_match(text);
}

/// None when the text stays as it is.
std::optional<std::string> truncated_result(std::string_view tool, std::string_view text) {
  // The connector marker itself contains `error`, and an HTML cut may still hold `<table`. Without
  // this test a second pass would match them again and give the size of the cut text as the total.
  if (is_already_shortened(text)) return std::nullopt;
  const auto known_limit = result_limit(tool);
  // An unlisted name with an underscore is taken for a connector. This comes before the HTML rule,
  // so an error page from one is cut to 100 bytes, not 200.
  if (!known_limit && tool.contains('_') && base::contains_any(text, {"error", "Error", "ERROR"})) {
    return fmt::format("{} ...\n[connector error truncated, {} bytes total]",
                       base::cut_bytes(text, CONNECTOR_ERROR_BYTES), text.size());
  }
  if (base::contains_any(text, {"<table", "<html", "<!DOCTYPE"})) {
    return fmt::format("{}...\n[HTML content truncated, {} bytes total]",
                       base::cut_bytes(text, HTML_BYTES), text.size());
  }

  const auto limit = known_limit.value_or(ORDINARY_RESULT_LIMIT);
  if (text.size() <= 2 * limit) return std::nullopt;
  if (tool != "python_exec") {
    return fmt::format("{}...\n[truncated, {} bytes total]", base::cut_bytes(text, limit),
                       text.size());
  }
  // The text is over 2000 bytes here, so the subtraction cannot wrap and head and tail do not
  // overlap. The start moves back to a character boundary, which can make the tail a few bytes
  // longer than 500.
  const auto tail = text.substr(base::floor_char_boundary(text, text.size() - SCRIPT_RESULT_EDGE));
  return fmt::format("{}...\n[truncated, {} bytes total]\n...{}",
                     base::cut_bytes(text, SCRIPT_RESULT_EDGE), text.size(), tail);
}

}  // namespace

void compact_tool_inputs(std::span<Json> messages, const fs::path& workspace) {
  for_each_block(messages, "assistant", "tool_use", [&](Json& block) {
    auto* input = base::find_member(block, "input");
    if (input != nullptr) compact_input(base::string_or(block, "name"), *input, workspace);
  });
}

void truncate_tool_results(std::span<Json> messages) {
  // The map holds views, so ids and names in the tool_use blocks must stay unchanged while it is
  // used. The second walk writes only to tool_result blocks.
  std::map<std::string_view, std::string_view> tool_of;
  for_each_block(messages, "assistant", "tool_use", [&](const Json& block) {
    const auto id = base::get_string(block, "id");
    const auto name = base::get_string(block, "name");
    if (id && name) tool_of[*id] = *name;
  });

  for_each_block(messages, "user", "tool_result", [&](Json& block) {
    const auto text = base::get_string(block, "content");
    if (!text) return;
    // An id without a known call gives an empty name, which is treated like an unlisted tool.
    const auto tool = tool_of[base::get_string(block, "tool_use_id").value_or("")];
    if (auto shorter = truncated_result(tool, *text)) block["content"] = std::move(*shorter);
  });
}

}  // namespace velmar_desktop::agent::session
