#pragma once

/// What the file tools share: read options, the backup, and the wording of names and sizes.

#include "base/log.h"
#include "tools/input.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::files {

inline constexpr std::uint64_t KB = 1 << 10;
inline constexpr std::uint64_t MB = 1 << 20;
/// The most of a Word or Excel file's text that one read answers.
inline constexpr std::size_t MAX_DOCUMENT_ANSWER_BYTES = 4000;
inline constexpr const char* PASSWORD_PROTECTED =
    "File is password-protected. Provide the password or use an unprotected version.";

/// The answer for a document that cannot be read without its password.
std::string password_protected(const fs::path& path);

/// Copies the regular file that stands at `slot` now into the file history, from the handle that
/// the change then replaces. Nothing there, or no regular file, needs no backup. A failure is
/// written to `log` and gives the refusal of the change.
Result<> back_up_before_change(const WriteSlot& slot, std::string_view reason,
                               const ToolContext& context, const base::Logger& log);

/// The preset that the input names, with the input's overrides.
template <class Config>
Config read_config(const Json& input) {
  auto config = base::get_string(input, "preset") == "deep" ? Config::deep() : Config::quick();
  config.apply_overrides(input);
  return config;
}

/// The file's name; `fallback` when it has none, or one that is not valid UTF-8.
std::string name_or(const fs::path& path, std::string_view fallback);
/// `path` below `root`, as both are written; none when it lies elsewhere.
std::optional<std::string> relative_text(const fs::path& path, const fs::path& root);
/// The same, or the whole path.
std::string display_path(const fs::path& path, const fs::path& root);
/// "2.5", and "3" for kilobytes.
std::string megabytes(std::uint64_t bytes);
std::string kilobytes(std::uint64_t bytes);

}  // namespace velmar_desktop::tools::files
