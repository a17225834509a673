#include "commands/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "workspace/root.h"

namespace velmar_desktop::commands {
namespace {

constexpr std::size_t MAX_NAME_BYTES = 200;
constexpr const char* ATTACHMENTS = ".velmar_attachments";
/// An attached file may have been the user's alone, so its copy stays so, whatever the umask.
constexpr mode_t PRIVATE_DIR = 0700;
constexpr mode_t PRIVATE_FILE = 0600;

fs::path attachments_dir(const fs::path& workspace) {
  return workspace / ATTACHMENTS;
}

/// Takes from other accounts what the folder of the copies gives them, also where an earlier
/// version left it open. One that belongs to another account stays as it is: the copies are closed
/// themselves.
void keep_closed(const tools::WriteSlot& slot) {
  const auto folder = base::File::open_at(slot.folder, ".", O_RDONLY | O_DIRECTORY);
  struct stat info{};
  if (folder && ::fstat(folder->descriptor(), &info) == 0 && (info.st_mode & 077) != 0)
    ::fchmod(folder->descriptor(), PRIVATE_DIR);
}

std::string clean_name(std::string_view name) {
  std::string cleaned;
  for (const char32_t c : base::Chars(name)) {
    base::append_utf8(cleaned, base::is_alphanumeric(c) || c == '-' || c == '.' ? c : U'_');
  }
  return cleaned;
}

bool is_older(const std::optional<base::FileInfo>& info, base::WallTime now,
              std::uint64_t seconds) {
  if (!info || !info->is_file()) return false;
  return std::cmp_greater(std::chrono::ceil<std::chrono::seconds>(now - info->modified).count(),
                          seconds);
}

}  // namespace

Result<Answer> copy_file_to_workspace(const Call& call) {
  const fs::path workspace = TRY(call.arg<std::string>("workspaceDir"));
  const auto id = clean_name(TRY(call.arg<std::string>("fileId")));
  const auto name = clean_name(TRY(call.arg<std::string>("filename")));
  const auto bytes = TRY(call.arg<base::Bytes>("data"));

  const auto leaf = fmt::format("{}_{}", id, base::cut_bytes(name, MAX_NAME_BYTES));
  TRY(with_context(base::create_dirs(workspace), "Failed to create .velmar_attachments"));
  const auto root = TRY(tools::WorkspaceRoot::open(workspace));
  // The folder is the workspace's, so a link in its place may lead anywhere.
  const auto slot = TRY(with_context(
      tools::checked_write_slot(base::path_text(fs::path(ATTACHMENTS) / leaf), root, true),
      "Failed to create .velmar_attachments"));
  keep_closed(slot);
  TRY(with_context(slot.write(bytes.data, {.permissions = PRIVATE_FILE}),
                   "Failed to write attachment"));
  return Answer::of(base::path_text(attachments_dir(workspace) / leaf));
}

Result<Answer> cleanup_old_attachments(const Call& call) {
  const fs::path workspace = TRY(call.arg<std::string>("workspaceDir"));
  const auto max_age = TRY(call.arg<std::uint64_t>("maxAgeSecs"));
  // A workspace may come with a link here, and what lies behind it is no attachment.
  const auto folder = attachments_dir(workspace);
  if (const auto info = base::link_info(folder); !info || info->is_link()) return Answer::of(0);

  const auto root = TRY(tools::WorkspaceRoot::open(workspace));
  const auto names =
      TRY(with_context(root.list(ATTACHMENTS), "Failed to read .velmar_attachments"));
  const auto now = base::wall_now();
  std::uint32_t deleted = 0;
  for (const auto& name : names) {
    const auto slot = root.slot(fs::path(ATTACHMENTS) / name, false);
    if (slot && is_older(slot->existing(), now, max_age) && slot->remove()) ++deleted;
  }
  if (const auto slot = root.slot(ATTACHMENTS, false); slot && deleted > 0) {
    ::unlinkat(slot->folder.descriptor(), slot->name.c_str(), AT_REMOVEDIR);
  }
  return Answer::of(deleted);
}

}  // namespace velmar_desktop::commands
