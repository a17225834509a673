#include "tools/files/search_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"
#include "workspace/layout.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::file_search {
namespace {

/// More than a count of nanoseconds needs, so that one read takes a meta file whole.
constexpr std::size_t META_BYTES = 32;
/// The texts are those of the user's documents, for the user alone.
constexpr mode_t PRIVATE = 0600;
/// As much as the extraction gives of a plain text file.
constexpr std::size_t MAX_CACHED_TEXT_BYTES = 512 << 20;

std::string cache_key(const fs::path& file) {
  return fmt::format("{:016x}", base::text_hash(base::path_text(file)));
}

std::int64_t nanoseconds_of(base::WallTime time) {
  return base::Duration(time.time_since_epoch()).count();
}

}  // namespace

SearchCache::SearchCache(const fs::path& workspace) {
  auto folder = workspace::state_dir(workspace) / "search_cache";
  if (!workspace::create_state_dir(workspace, folder)) return;
  // Opened beneath the workspace's handle: a command may have swapped a folder of `.velmar/` for
  // a link out of it since it was made.
  const auto root = WorkspaceRoot::open(workspace);
  if (!root) return;
  auto entries = root->open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!entries) return;
  folder_ = std::move(folder);
  entries_ = std::move(*entries);
}

/// A folder may come with a link in its cache, which is not followed. A meta file is short, and
/// mostly read whole at the first try.
std::string SearchCache::read_entry(const std::string& name, std::size_t limit,
                                    std::size_t expected_bytes) const {
  const auto file = base::File::open_at(entries_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file) return "";
  if (const auto info = base::file_info(*file); !info || info->size > limit) return "";
  auto bytes = expected_bytes > 0 ? file->read_some(expected_bytes).value_or("") : "";
  if (bytes.size() == expected_bytes) bytes += file->read(limit + 1 - bytes.size()).value_or("");
  return bytes.size() > limit ? "" : bytes;
}

bool SearchCache::has_entry(const std::string& name) const {
  return ::faccessat(entries_.descriptor(), name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 ||
         errno != ENOENT;
}

/// A reader takes a text only once the meta file beside it holds the right time, and the text is
/// written first. So an entry whose name was free, and beside which no meta file stands, is written
/// in place: no reader takes it before it is whole. Any other is replaced by rename, as a reader
/// may be taking it; renames are most of the cost of a first search, so new entries are spared
/// them.
bool SearchCache::write_entry(const std::string& name, std::string_view bytes,
                              const std::string& unless_present) const {
  if (const auto fresh =
          base::File::open_at(entries_, name, O_WRONLY | O_CREAT | O_EXCL, PRIVATE)) {
    if (unless_present.empty() || !has_entry(unless_present)) {
      if (::fchmod(fresh->descriptor(), PRIVATE) == 0 && fresh->write(bytes)) return true;
      ::unlinkat(entries_.descriptor(), name.c_str(), 0);
      return false;
    }
  }
  const int duplicate = ::fcntl(entries_.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return false;
  const WriteSlot slot{base::File(duplicate), name, *folder_ / name};
  return slot.write(bytes, {.permissions = PRIVATE, .durable = false}).has_value();
}

std::optional<std::string> SearchCache::find(const fs::path& file, base::WallTime modified) const {
  if (!folder_) return std::nullopt;
  const auto key = cache_key(file);
  if (base::parse_i64(base::trim(read_entry(key + ".meta", META_BYTES, META_BYTES))) !=
      nanoseconds_of(modified)) {
    return std::nullopt;
  }
  auto text = read_entry(key + ".txt", MAX_CACHED_TEXT_BYTES);
  if (text.empty() || !base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void SearchCache::store(const fs::path& file, base::WallTime modified,
                        std::string_view text) const {
  if (!folder_ || text.empty() || nanoseconds_of(modified) < 0) return;
  const auto key = cache_key(file);
  if (!write_entry(key + ".txt", text, key + ".meta")) return;
  write_entry(key + ".meta", std::to_string(nanoseconds_of(modified)), "");
}

}  // namespace velmar_desktop::tools::file_search
