/*
 * Names the audit folder and the trail files in it, and appends single lines to such files under
 * the caller's wording for failures.
 */
#include "agent/audit/folder.h"

#include "workspace/layout.h"

namespace velmar_desktop::agent::audit {

fs::path audit_dir(const fs::path& workspace) {
  return workspace::state_dir(workspace) / "audit";
}

fs::path trail_path(const fs::path& workspace, std::string_view conversation_id) {
  return audit_dir(workspace) / (base::safe_file_id(conversation_id) + ".audit.jsonl");
}

// `text` must hold no line break of its own, or one record would be read as several.
Result<> append_line(const fs::path& workspace, const fs::path& file, std::string text,
                     const AppendSteps& steps) {
  const auto opened =
      TRY(with_context(workspace::open_state_file_to_append(workspace, file), steps.open));
  text += '\n';
  return with_context(opened.write(text), steps.write);
}

}  // namespace velmar_desktop::agent::audit
