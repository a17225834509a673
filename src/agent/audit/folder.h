#pragma once

/// `.velmar/audit`, whose files only ever grow, one line at a time.

#include <string>
#include <string_view>

#include "base/files.h"

namespace velmar_desktop::agent::audit {

fs::path audit_dir(const fs::path& workspace);
/// The turn records of one conversation.
fs::path trail_path(const fs::path& workspace, std::string_view conversation_id);

/// What a failure of each step is called.
struct AppendSteps {
  std::string_view open;
  std::string_view write;
};

/// Appends `text` and its line break to `file`, below `workspace`, in one write, so that writers
/// may overlap. Commands write `.velmar/` directly, so no link on the way is followed.
Result<> append_line(const fs::path& workspace, const fs::path& file, std::string text,
                     const AppendSteps& steps);

}  // namespace velmar_desktop::agent::audit
