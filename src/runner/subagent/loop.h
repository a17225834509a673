#pragma once

#include "base/log.h"
#include "tools/tool.h"

namespace velmar_desktop::tools::subagent {

inline constexpr base::Logger LOG("velmar_desktop::tools::subagent");

/// What a sub-agent is started with. It owns all of it, as it may outlive the chat's run.
struct Assignment {
  std::string run_id;
  std::string task;
  std::string model;
  std::string output_mode;
  /// That of the call that spawned it, with a session, a conversation, the state and the window.
  ToolContext parent;
  /// Its own: the chat's Stop does not reach it.
  std::stop_source cancel_token;
};

/// The way to the backend with the token of this moment, which may be newer than the chat's.
Result<backend::Client> current_client(const Assignment& assignment);

/// Calls the model and its tools until an answer has no calls, and gives the text of all answers.
/// However it ends, its conversation is gone afterwards.
Result<std::string> run_subagent(const Assignment& assignment);

}  // namespace velmar_desktop::tools::subagent
