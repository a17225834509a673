#pragma once

#include <span>
#include <string_view>

#include "agent/messages.h"
#include "runner/run_request.h"

namespace velmar_desktop::agent::runner {

/// The user's message with its attachments. A file that cannot be read becomes a note.
Blocks build_user_content_blocks(std::string_view text,
                                 std::span<const commands::FileAttachment> attachments);

}  // namespace velmar_desktop::agent::runner
