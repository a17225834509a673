#include "logging/debug_log.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/date.h"

namespace velmar_desktop::logging {
namespace {

constexpr std::uint64_t ROLL_OVER_BYTES = 5 << 20;

/// Where the logs of an earlier version are copied before they take their place, when they lie
/// on another file system; what a copy cut short left there is made again.
fs::path copy_beside() {
  return log_dir().parent_path() / ".velmar-logs-moving";
}

/// Copies `from` whole to `to`, which appears only once the copy is complete.
Result<> copy_whole(const fs::path& from, const fs::path& to) {
  const auto beside = copy_beside();
  TRY(base::remove_tree(beside));
  std::error_code error;
  fs::copy(from, beside, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return std::unexpected(base::os_error(error.value()));
  TRY(base::rename_file(beside, to));
  return {};
}

}  // namespace

bool make_private_dir(const fs::path& folder) {
  if (!base::create_dirs(folder, PRIVATE_DIR)) return false;
  // A folder from an earlier version may still be open to all.
  const auto info = base::file_info(folder);
  return info && info->is_dir() &&
         ((info->permissions & 0777) == PRIVATE_DIR || ::chmod(folder.c_str(), PRIVATE_DIR) == 0);
}

std::optional<base::File> open_private(const fs::path& path, int flags) {
  auto file = base::File::open(path, flags | O_NOFOLLOW, PRIVATE_FILE);
  // An existing file keeps its mode at open; one written by an earlier version may be 0644.
  if (!file || ::fchmod(file->descriptor(), PRIVATE_FILE) != 0) return std::nullopt;
  return std::move(*file);
}

fs::path log_dir() {
  return base::user_base_dir("XDG_STATE_HOME", ".local/state").value_or("/tmp") / "velmar";
}

std::optional<fs::path> earlier_log_dir() {
  const auto home = base::home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Logs" / "velmar";
}

Result<bool> move_earlier_logs() {
  const auto earlier = earlier_log_dir();
  if (!earlier) return false;
  const auto found = base::link_info(*earlier);
  if (!found || !found->is_dir() || base::link_info(log_dir())) return false;
  TRY(base::create_dirs(log_dir().parent_path(), PRIVATE_DIR));
  if (::rename(earlier->c_str(), log_dir().c_str()) != 0) {
    // Across file systems the logs are copied, and the earlier ones go only once all are there.
    if (const int code = errno; code != EXDEV) return std::unexpected(base::os_error(code));
    TRY(copy_whole(*earlier, log_dir()));
    TRY(base::remove_tree(*earlier));
  }
  // ~/Library/Logs and ~/Library were made for the logs, unless they hold anything else.
  for (const auto& folder : {earlier->parent_path(), earlier->parent_path().parent_path()}) {
    if (::rmdir(folder.c_str()) != 0) break;
  }
  return true;
}

fs::path log_path() {
  return log_dir() / "debug.log";
}

fs::path traces_dir() {
  return log_dir() / "traces";
}

void append_log_line(std::string_view line) {
  // Two threads that both rolled the log over would replace the old one by a nearly empty file.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);

  const auto path = log_path();
  if (!make_private_dir(log_dir())) return;
  if (const auto info = base::file_info(path); info && info->size >= ROLL_OVER_BYTES) {
    base::rename_file(path, log_dir() / "debug.log.old");
  }
  const auto file = open_private(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK);
  if (!file) return;
  const auto time = base::format_local(base::wall_now(), "%Y-%m-%d %H:%M:%S%.3f");
  file->write(fmt::format("[{}] {}\n", time, line));
}

}  // namespace velmar_desktop::logging
