#pragma once

#include <span>
#include <string_view>

#include "agent/messages.h"
#include "base/files.h"
#include "runner/run_request.h"

namespace velmar_desktop::agent::runner {

/// The user's message with its attachments. A file that cannot be read becomes a note, and so
/// does one that is not the copy in `workspace` that the window made: one outside it or in
/// Velmar's own folders, or one reached through a link.
Blocks build_user_content_blocks(std::string_view text,
                                 std::span<const commands::FileAttachment> attachments,
                                 const fs::path& workspace);

}  // namespace velmar_desktop::agent::runner
