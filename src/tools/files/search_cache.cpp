#include "tools/files/search_cache.h"

#include <fcntl.h>

#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::file_search {
namespace {

std::string cache_key(const fs::path& file) {
  return fmt::format("{:016x}", base::text_hash(base::path_text(file)));
}

/// A folder may come with a link in its cache, which is not followed.
std::string read_entry(const std::string& path) {
  const auto file = base::File::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  return file ? file->read().value_or("") : "";
}

std::int64_t nanoseconds_of(base::WallTime time) {
  return base::Duration(time.time_since_epoch()).count();
}

}  // namespace

SearchCache::SearchCache(const fs::path& workspace) {
  auto folder = workspace::state_dir(workspace) / "search_cache";
  if (workspace::create_state_dir(workspace, folder)) folder_ = std::move(folder);
}

std::string SearchCache::entry_stem(const fs::path& file) const {
  return folder_->native() + "/" + cache_key(file);
}

std::optional<std::string> SearchCache::find(const fs::path& file, base::WallTime modified) const {
  if (!folder_) return std::nullopt;
  const auto stem = entry_stem(file);
  if (base::parse_i64(base::trim(read_entry(stem + ".meta"))) != nanoseconds_of(modified)) {
    return std::nullopt;
  }
  auto text = read_entry(stem + ".txt");
  if (text.empty() || !base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void SearchCache::store(const fs::path& file, base::WallTime modified,
                        std::string_view text) const {
  if (!folder_ || text.empty() || nanoseconds_of(modified) < 0) return;
  const auto stem = entry_stem(file);
  if (!base::write_file_atomic(stem + ".txt", text, {.durable = false})) return;
  base::write_file_atomic(stem + ".meta", std::to_string(nanoseconds_of(modified)),
                          {.durable = false});
}

}  // namespace velmar_desktop::tools::file_search
