/*
 * Answers whether a path is a folder and creates folders, passing a failed creation back with what
 * was being attempted.
 */
#include "commands/folders.h"

namespace velmar_desktop::commands {

Result<Answer> check_path_exists(const Call& call) {
  const auto path = TRY(call.arg<std::string>("path"));
  return Answer::of(base::is_dir(path));
}

Result<Answer> ensure_dir(const Call& call) {
  const auto path = TRY(call.arg<std::string>("path"));
  TRY(with_context(base::create_dirs(path), "Failed to create directory"));
  return {};
}

}  // namespace velmar_desktop::commands
