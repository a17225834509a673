/*
 * Gives the file tools their shared backup step and the common wording of names, relative paths
 * and sizes.
 */
#include "tools/files/common.h"

#include <cerrno>

#include <sys/stat.h>

#include "base/number.h"
#include "base/text.h"
#include "workspace/file_history.h"

namespace velmar_desktop::tools::files {
namespace {

// Leaves out empty parts and ".", so that a trailing slash does not count as a level: "/ws/" and
// "/ws" both give "/" and "ws".
std::vector<std::string> names_in(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") names.push_back(base::path_text(part));
  }
  return names;
}

}  // namespace

Result<> back_up_before_change(const WriteSlot& slot, std::string_view reason,
                               const ToolContext& context, const base::Logger& log) {
  auto backed_up = file_history::back_up_slot(slot, context.workspace, context.file_history, reason,
                                              context.conversation_id);
  // The failure is logged here and also returned, so a caller can stop before it changes the file.
  if (!backed_up) {
    log.warn("[file_history] backup failed for {}: {}", base::path_text(slot.path),
             backed_up.error());
  }
  return backed_up;
}

std::string password_protected(const fs::path& path) {
  return fmt::format("{} ({})", PASSWORD_PROTECTED, name_or(path, "file"));
}

std::string name_or(const fs::path& path, std::string_view fallback) {
  const auto name = base::file_name(path);
  return name && base::is_valid_utf8(*name) ? *name : std::string(fallback);
}

std::optional<std::string> relative_text(const fs::path& path, const fs::path& root) {
  if (!base::is_within(path, root)) return std::nullopt;
  const auto names = names_in(path);
  // is_within has to hold before this, or the offset could exceed the number of names.
  // "/ws/a/b.txt" has four names and "/ws" two, which leaves "a/b.txt"; the root itself gives an
  // empty text.
  return base::join(std::span(names).subspan(names_in(root).size()), "/");
}

std::string display_path(const fs::path& path, const fs::path& root) {
  return relative_text(path, root).value_or(base::path_text(path));
}

std::string megabytes(std::uint64_t bytes) {
  // The division is done in floating point to keep the fraction: 2,621,440 bytes give "2.5".
  return base::format_fixed(static_cast<double>(bytes) / MB, 1);
}

std::string kilobytes(std::uint64_t bytes) {
  return base::format_fixed(static_cast<double>(bytes) / KB, 0);
}

}  // namespace velmar_desktop::tools::files
