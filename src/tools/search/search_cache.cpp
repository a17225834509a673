#include "tools/search/search_cache.h"

#include "base/text.h"
#include "docproc/render.h"
#include "documents/bridge/parse_document.h"
#include "search/profile.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::search_cache {
namespace {

fs::path cache_path(const fs::path& root, std::string_view key) {
  return workspace::state_dir(root) / "search_cache" / (search::profile::hashed_name(key) + ".txt");
}

}  // namespace

std::optional<std::string> get_or_extract(const fs::path& workspace, const fs::path& document,
                                          doc_cache::DocCache& cache, const std::stop_token& stop) {
  const auto source = base::file_info(document);
  if (!source) return std::nullopt;
  const auto file = cache_path(workspace, search::indexer::key_of(document, workspace));
  // Equal, not merely later: an older document may have been moved over this one.
  const auto kept = base::link_info(file);
  if (kept && kept->is_file() && kept->modified == source->modified) {
    if (auto text = base::read_text(file)) return std::move(*text);
  }

  const auto parsed = docproc_bridge::parse_document(document, cache, stop);
  if (!parsed) return std::nullopt;
  auto text = docproc::render::to_plain_text(**parsed);
  if (base::is_blank(text)) return std::nullopt;
  if (workspace::create_state_dir(workspace, file.parent_path()) &&
      base::write_file_atomic(file, text, {.durable = false})) {
    std::error_code ignored;
    fs::last_write_time(file, std::chrono::file_clock::from_sys(source->modified), ignored);
  }
  return text;
}

}  // namespace velmar_desktop::tools::search_cache
