#include "agent/audit/folder.h"

#include "workspace/layout.h"

namespace velmar_desktop::agent::audit {

fs::path audit_dir(const fs::path& workspace) {
  return workspace::state_dir(workspace) / "audit";
}

fs::path trail_path(const fs::path& workspace, std::string_view conversation_id) {
  return audit_dir(workspace) / (base::safe_file_id(conversation_id) + ".audit.jsonl");
}

Result<> append_line(const fs::path& workspace, const fs::path& file, std::string text,
                     std::string_view failure) {
  text += '\n';
  return with_context(workspace::append_state_file(workspace, file, text), failure);
}

}  // namespace velmar_desktop::agent::audit
