/*
 * Looks up and finishes sub-agent runs in the process's shared record, and creates that record
 * inside its lock.
 */
#include "state/app_state.h"

#include <algorithm>

#include "base/log.h"

namespace velmar_desktop::state {
namespace {

constexpr base::Logger LOG("velmar_desktop::state");

}  // namespace

AppState::AppState(std::string chat_url) : proxy_url(std::move(chat_url)) {
  LOG.info("Proxy URL: {}", proxy_url);
}

// The pointer leads into the session's vector, so it may dangle once runs are added or removed
// there. Use it under the same lock as the lookup.
const SubagentRun* AppState::get_subagent(const std::string& session_id,
                                          std::string_view run_id) const {
  const auto runs = subagents.find(session_id);
  if (runs == subagents.end()) return nullptr;
  const auto run = std::ranges::find(runs->second, run_id, &SubagentRun::run_id);
  return run == runs->second.end() ? nullptr : &*run;
}

void AppState::finalize_subagent(const std::string& session_id, std::string_view run_id,
                                 std::optional<std::string> result,
                                 std::optional<std::string> error,
                                 std::optional<std::string> error_detail) {
  // The lookup is const, but this method is not, so the run may be changed through the pointer.
  auto* run = const_cast<SubagentRun*>(get_subagent(session_id, run_id));
  if (run == nullptr) return;
  // The error decides: when both an error and a result come, the run is failed and the result is
  // dropped.
  if (error) {
    run->status = SubagentStatus::Failed;
    run->error = std::move(error);
    run->error_detail = std::move(error_detail);
    run->result.reset();
  } else {
    run->status = SubagentStatus::Completed;
    run->result = std::move(result);
    run->error_detail.reset();
  }
}

SharedState make_shared_state(std::string chat_url) {
  return std::make_shared<base::Guarded<AppState>>(std::move(chat_url));
}

}  // namespace velmar_desktop::state
