#pragma once

#include "commands/command.h"

namespace velmar_desktop::commands {

/// Starts a run and answers at once. The run reports through "agent-event".
Result<Answer> chat_send(const Call& call);
Result<Answer> chat_stop(const Call& call);
Result<Answer> chat_interject(const Call& call);
/// Opens a workspace's index, which reports through "search-index-status".
Result<Answer> init_search_index(const Call& call);
Result<Answer> set_auth_token(const Call& call);

}  // namespace velmar_desktop::commands
