#pragma once

/// `.velmar/audit`, whose files only ever grow, one line at a time.

#include <string>
#include <string_view>

#include "base/files.h"

namespace velmar_desktop::agent::audit {

fs::path audit_dir(const fs::path& workspace);
/// The turn records of one conversation.
fs::path trail_path(const fs::path& workspace, std::string_view conversation_id);

/// Appends `text` and its line break to `file`, below `workspace`, in one write, so that writers
/// may overlap. Commands write `.velmar/` directly, so no link on the way is followed.
/// A failure is worded as `failure` and the cause.
Result<> append_line(const fs::path& workspace, const fs::path& file, std::string text,
                     std::string_view failure);

}  // namespace velmar_desktop::agent::audit
