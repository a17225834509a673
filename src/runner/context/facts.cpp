#include "runner/context/facts.h"

#include <algorithm>
#include <ranges>

#include "base/text.h"
#include "runner/context/message_list.h"
#include "runner/memory_files.h"

namespace velmar_desktop::agent::runner {
namespace {

constexpr std::size_t ROUTER_TEXT_BYTES = 200;
constexpr std::size_t DIRECTIVE_BYTES = 200;
constexpr std::size_t ERROR_BYTES = 100;
constexpr std::size_t LANGUAGE_SAMPLE_CHARS = 200;

bool loads_content(std::string_view tool) {
  return base::is_one_of(tool, {"memory", "file_read", "docx_read", "xlsx_read"});
}

}  // namespace

void add_unique(std::vector<std::string>& texts, std::string_view text) {
  if (std::ranges::find(texts, text) == texts.end()) texts.emplace_back(text);
}

std::optional<Json> build_router_context(std::span<const Json> messages) {
  std::optional<std::string> last_text;
  std::vector<std::string> tools;
  for (const auto& message : messages | std::views::reverse) {
    if (!has_role(message, "assistant")) continue;
    for (const auto& block : blocks_of(message)) {
      const auto text = base::get_string(block, "text");
      const auto name = base::get_string(block, "name");
      if (name && has_type(block, "tool_use")) add_unique(tools, *name);
      if (text && !last_text && has_type(block, "text")) {
        last_text = base::shorten(*text, ROUTER_TEXT_BYTES);
      }
    }
  }
  if (!last_text && tools.empty()) return std::nullopt;
  return Json{{"last_assistant_text", base::or_null(last_text)},
              {"tool_names_used", tools},
              {"has_loaded_content", std::ranges::any_of(tools, loads_content)}};
}

std::optional<std::string> extract_user_directive(std::string_view text) {
  if (text.starts_with("[SYSTEM: ") || text.starts_with("[System: ")) return std::nullopt;
  const auto lower = base::to_lower(text);
  if (!base::contains_any(lower, {"never ", "always ", "don't ", "do not ", "stop "})) {
    return std::nullopt;
  }
  return base::shorten(base::trim(text), DIRECTIVE_BYTES);
}

std::vector<std::string> files_worked_on(std::span<const Json> messages) {
  std::vector<std::string> names;
  for (const auto* call : tool_calls_of(messages)) {
    for (const auto* key : {"path", "file_path", "output_path"}) {
      const auto path = base::get_string(base::member(*call, "input"), key);
      if (path) add_unique(names, base::file_name(*path).value_or(std::string(*path)));
    }
  }
  return names;
}

void extract_facts_for_memory(std::span<const Json> messages, const fs::path& workspace) {
  for (const auto& message : messages | std::views::filter(carries_tool_results)) {
    for (const auto& block : blocks_of(message)) {
      const auto text = base::get_string(block, "content");
      if (text && has_type(block, "tool_result") && base::get_bool(block, "is_error") == true) {
        append_dated_note(workspace, "error", base::shorten(*text, ERROR_BYTES));
      }
    }
  }
  if (const auto names = files_worked_on(messages); !names.empty()) {
    append_dated_note(workspace, "compaction", "Files worked on: " + base::join(names, ", "));
  }
}

std::optional<std::string> connector_service_of(std::string_view tool) {
  if (!tool.contains('_') || base::to_upper(tool) != tool) return std::nullopt;
  return base::to_lower(tool.substr(0, tool.find('_')));
}

std::string_view detect_language(std::string_view text) {
  const base::Chars sample(base::cut_chars(text, LANGUAGE_SAMPLE_CHARS));
  const auto uses = [&](char32_t first, char32_t last) {
    return std::ranges::any_of(sample, [&](char32_t c) { return c >= first && c <= last; });
  };
  if (uses(0x0400, 0x04FF)) return "Russian";
  if (uses(0x4E00, 0x9FFF)) return "Chinese";
  return uses(0x0600, 0x06FF) ? "Arabic" : "English";
}

}  // namespace velmar_desktop::agent::runner
