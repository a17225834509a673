#include "logging/debug_log.h"

#include <mutex>

#include "base/date.h"

namespace velmar_desktop::logging {
namespace {

constexpr std::uint64_t ROLL_OVER_BYTES = 5 << 20;

}  // namespace

fs::path log_dir() {
  return base::home_dir().value_or("/tmp") / "Library" / "Logs" / "velmar";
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
  if (const auto info = base::file_info(path); !info) {
    base::create_dirs(log_dir());
  } else if (info->size >= ROLL_OVER_BYTES) {
    base::rename_file(path, log_dir() / "debug.log.old");
  }
  const auto time = base::format_local(base::wall_now(), "%Y-%m-%d %H:%M:%S%.3f");
  base::append_file(path, fmt::format("[{}] {}\n", time, line));
}

}  // namespace velmar_desktop::logging
