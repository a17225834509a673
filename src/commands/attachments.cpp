#include "commands/attachments.h"

#include <unistd.h>

#include "base/text.h"

namespace velmar_desktop::commands {
namespace {

constexpr std::size_t MAX_NAME_BYTES = 200;

fs::path attachments_dir(const fs::path& workspace) {
  return workspace / ".velmar_attachments";
}

std::string clean_name(std::string_view name) {
  std::string cleaned;
  for (const char32_t c : base::Chars(name)) {
    base::append_utf8(cleaned, base::is_alphanumeric(c) || c == '-' || c == '.' ? c : U'_');
  }
  return cleaned;
}

bool is_file_older(const fs::path& path, base::WallTime now, std::uint64_t seconds) {
  const auto info = base::file_info(path);
  if (!info || !info->is_file()) return false;
  return std::cmp_greater(std::chrono::ceil<std::chrono::seconds>(now - info->modified).count(),
                          seconds);
}

}  // namespace

Result<Answer> copy_file_to_workspace(const Call& call) {
  const auto folder = attachments_dir(TRY(call.arg<std::string>("workspaceDir")));
  const auto id = clean_name(TRY(call.arg<std::string>("fileId")));
  const auto name = clean_name(TRY(call.arg<std::string>("filename")));
  const auto bytes = TRY(call.arg<base::Bytes>("data"));

  TRY(with_context(base::create_dirs(folder), "Failed to create .velmar_attachments"));
  const auto path = folder / fmt::format("{}_{}", id, base::cut_bytes(name, MAX_NAME_BYTES));
  TRY(with_context(base::write_file_atomic(path, bytes.data), "Failed to write attachment"));
  return Answer::of(base::path_text(path));
}

Result<Answer> cleanup_old_attachments(const Call& call) {
  const auto folder = attachments_dir(TRY(call.arg<std::string>("workspaceDir")));
  const auto max_age = TRY(call.arg<std::uint64_t>("maxAgeSecs"));
  // A workspace may come with a link here, and what lies behind it is no attachment.
  if (const auto info = base::link_info(folder); !info || info->is_link()) return Answer::of(0);

  const auto now = base::wall_now();
  const auto entries =
      TRY(with_context(base::list_dir(folder), "Failed to read .velmar_attachments"));
  std::uint32_t deleted = 0;
  for (const auto& path : entries) {
    if (is_file_older(path, now, max_age) && base::remove_file(path)) ++deleted;
  }
  if (deleted > 0) ::rmdir(folder.c_str());
  return Answer::of(deleted);
}

}  // namespace velmar_desktop::commands
