/*
 * Keeps scripts as files in a folder under the workspace's temporary directory and finds them
 * again by name alone. The name starts with format and mode and ends with a hash of the key text,
 * so a script of the same kind replaces the earlier one. save_to_cache writes the file and then
 * trims the folder, while find_example prefers the exact name and falls back to the shared prefix.
 */
#include "tools/doc_subagent/script_cache.h"

#include <algorithm>
#include <ranges>

#include "base/hash.h"
#include "base/number.h"
#include "tools/doc_subagent/operation.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::doc_subagent::script_cache {
namespace {

constexpr std::size_t MAX_ENTRIES = 10;
/// As large as a model's answer may be, and so any script that was kept.
constexpr std::size_t MAX_SCRIPT_BYTES = 64 << 20;
constexpr std::string_view SANDBOX_MARKER = ".velmar/tmp/sandbox/";
constexpr std::string_view QUOTES = "'\"";

fs::path cache_dir(const fs::path& workspace) {
  return workspace::tmp_dir(workspace) / "script_cache";
}

std::vector<fs::path> entries(const fs::path& workspace) {
  return base::entries_of(cache_dir(workspace));
}

std::string key_prefix(const TaskKind& kind) {
  return fmt::format("{}_{}_", name_of(kind.format), name_of(kind.mode));
}

std::string cache_key(const TaskKind& kind) {
  return fmt::format("{}{:016x}.py", key_prefix(kind), base::text_hash(kind.key_text));
}

std::string sanitize_script(std::string_view script) {
  constexpr auto NONE = std::string_view::npos;
  std::string out;
  while (true) {
    // Without a marker, npos as the starting point makes the search for a closing quote fail too,
    // so one test ends the loop in both cases.
    const auto marker = script.find(SANDBOX_MARKER);
    const auto closing = script.find_first_of(QUOTES, marker);
    if (closing == NONE) return out.append(script);
    const auto quote = script.find_last_of(QUOTES, marker);
    const auto opening = quote == NONE ? marker : quote;
    // open("/w/.velmar/tmp/sandbox/a/in.xlsx") becomes open("__SANDBOX_PATH__") once the rest is
    // appended. The whole literal is replaced, file name included, and its own kind of quote is
    // put back on both sides.
    out += fmt::format("{0}{1}__SANDBOX_PATH__{1}", script.substr(0, opening), script[opening]);
    script.remove_prefix(closing + 1);
  }
}

void remove_oldest(const fs::path& workspace) {
  std::vector<std::pair<base::WallTime, fs::path>> dated;
  for (const auto& entry : entries(workspace)) {
    if (const auto info = base::link_info(entry)) dated.emplace_back(info->modified, entry);
  }
  std::ranges::stable_sort(dated, {}, [](const auto& entry) { return entry.first; });
  // With the oldest first, the list is cut down to the surplus: 12 entries leave the 2 oldest to
  // remove, and 10 or fewer leave none.
  dated.resize(base::saturating_sub(dated.size(), MAX_ENTRIES));
  // Through no link: one that a command left in place of the folder would lead to the user's.
  for (const auto& entry : dated | std::views::values) {
    if (const auto slot = workspace::scratch_slot(workspace, entry)) slot->remove();
  }
}

}  // namespace

std::optional<std::string> find_example(const fs::path& workspace, const TaskKind& kind) {
  std::vector candidates = {cache_dir(workspace) / cache_key(kind)};
  for (const auto& entry : entries(workspace)) {
    const auto name = base::path_text(entry.filename());
    if (name.starts_with(key_prefix(kind)) && name.ends_with(".py")) candidates.push_back(entry);
  }
  // A candidate that is missing or cannot be read passes the turn to the next one.
  for (const auto& candidate : candidates) {
    if (auto script = read_text_inside(candidate, workspace, MAX_SCRIPT_BYTES))
      return std::move(*script);
  }
  return std::nullopt;
}

void save_to_cache(const fs::path& workspace, const TaskKind& kind, std::string_view script) {
  const auto slot = workspace::scratch_slot(workspace, cache_dir(workspace) / cache_key(kind));
  if (!slot) return;
  slot->write(sanitize_script(script), {.durable = false});
  // Runs after the write, so that the new script counts towards the limit.
  remove_oldest(workspace);
}

}  // namespace velmar_desktop::tools::doc_subagent::script_cache
