#include "tools/search/search_cache.h"

#include <array>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/text.h"
#include "docproc/render.h"
#include "documents/bridge/parse_document.h"
#include "search/profile.h"
#include "workspace/layout.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::search_cache {
namespace {

/// Above any text that extraction gives. A command may leave a kept file of any size, a hole
/// costing it nothing: a larger one is made anew, not read.
constexpr std::uint64_t MAX_KEPT_TEXT_BYTES = 256 << 20;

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
  // The cache is reached beneath the workspace's handle: a command may have swapped a folder of
  // `.velmar/` for a link out of it.
  const auto root = WorkspaceRoot::open(workspace);
  if (!root) return std::nullopt;
  const auto kept_file = root->open(file, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  const auto kept = kept_file ? base::file_info(*kept_file) : base::FileResult<base::FileInfo>();
  if (kept_file && kept && kept->is_file() && kept->modified == source->modified &&
      kept->size <= MAX_KEPT_TEXT_BYTES) {
    auto text = kept_file->read(MAX_KEPT_TEXT_BYTES + 1);
    if (text && text->size() <= MAX_KEPT_TEXT_BYTES && base::is_valid_utf8(*text))
      return std::move(*text);
  }

  const auto parsed = docproc_bridge::parse_document(document, cache, stop);
  if (!parsed) return std::nullopt;
  auto text = docproc::render::to_plain_text(**parsed);
  if (base::is_blank(text)) return std::nullopt;
  if (!workspace::create_state_dir(workspace, file.parent_path())) return text;
  const auto slot = root->slot(file, false);
  if (slot && slot->write(text, {.durable = false})) {
    // Its time is set on the file that was written, not on whatever now stands at its name.
    if (const auto written = slot->open_existing(O_WRONLY | O_NONBLOCK)) {
      const auto time = std::chrono::time_point_cast<std::chrono::nanoseconds>(source->modified);
      const auto since = time.time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
      const timespec stamp{static_cast<time_t>(seconds.count()),
                           static_cast<long>((since - seconds).count())};
      const std::array times{stamp, stamp};
      ::futimens(written->descriptor(), times.data());
    }
  }
  return text;
}

}  // namespace velmar_desktop::tools::search_cache
