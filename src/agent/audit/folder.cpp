#include "agent/audit/folder.h"

#include <fcntl.h>

#include "workspace/layout.h"

namespace velmar_desktop::agent::audit {

fs::path audit_dir(const fs::path& workspace) {
  return workspace::state_dir(workspace) / "audit";
}

fs::path trail_path(const fs::path& workspace, std::string_view conversation_id) {
  return audit_dir(workspace) / (base::safe_file_id(conversation_id) + ".audit.jsonl");
}

Result<> append_line(const fs::path& file, std::string text, const AppendSteps& steps) {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
  const auto opened = TRY(with_context(base::File::open(file, FLAGS), steps.open));
  text += '\n';
  return with_context(opened.write(text), steps.write);
}

}  // namespace velmar_desktop::agent::audit
