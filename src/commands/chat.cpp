#include "commands/chat.h"

#include "agent/events.h"
#include "base/log.h"
#include "base/text.h"
#include "runner/run_agent.h"

namespace velmar_desktop::commands {
namespace {

using agent::runner::RunRequest;

constexpr base::Logger LOG("velmar_desktop::commands");

Result<RunRequest> decode_request(const Call& call) {
  RunRequest request;
  request.session_id = TRY(call.arg<std::string>("sessionId"));
  request.message = TRY(call.arg<std::string>("message"));
  request.conversation_id = TRY(call.arg<std::string>("conversationId"));
  request.user_message_id = TRY(call.arg<std::string>("userMessageId"));
  request.workspace = TRY(call.arg<std::string>("workspace"));
  request.attachments = TRY(call.arg<std::vector<FileAttachment>>("attachments"));
  request.project_id = TRY(call.arg<std::optional<std::string>>("projectId"));
  request.debug = TRY(call.arg<bool>("debug"));
  request.history = TRY(call.arg<std::vector<HistoryMessage>>("history"));
  request.read_only = TRY(call.arg<bool>("readOnly"));
  return request;
}

/// Only a workspace that is named from the home folder is created when it is missing.
std::string resolve_workspace(std::string_view text) {
  fs::path path = text;
  const auto home = base::home_dir();
  if (home && (text == "~" || text.starts_with("~/"))) {
    path = *home / fs::path(text.substr(1)).relative_path();
    base::create_dirs(path);
  }
  return base::path_text(base::canonical_path(path).value_or(path));
}

/// An exception ends this run and nothing else.
void run_guarded(const RunRequest& request, const Core& core, std::stop_token stop,
                 state::InterjectionChannel& interjections) {
  const auto ended = base::catch_exceptions(
      [&] { agent::runner::run_agent(request, core.app, core.state, stop, interjections); });
  interjections.close();
  if (ended) return;
  LOG.error("Agent panicked for session {}: {}", request.session_id, ended.error());
  agent::types::emit(
      core.app, request.session_id,
      agent::types::AgentEvent::Error{"Agent crashed unexpectedly: " + ended.error()});
}

}  // namespace

Result<Answer> chat_send(const Call& call) {
  auto request = TRY(decode_request(call));
  request.workspace = resolve_workspace(request.workspace);
  const std::stop_source cancel;
  const auto interjections = std::make_shared<state::InterjectionChannel>();
  {
    const auto state = call.core.state->lock();
    state->cancel_tokens.insert_or_assign(request.session_id, cancel);
    state->interjection_senders.insert_or_assign(request.session_id, interjections);
    state->session_manager.set_workspace(request.session_id, request.workspace);
    state->get_or_create_search_engine(request.workspace, call.core.app);
  }

  call.core.app.tasks().spawn("agent", [request = std::move(request), core = call.core, cancel,
                                        interjections](std::stop_token quit) {
    const base::StopLink stop_at_quit(std::move(quit), cancel);
    run_guarded(request, core, cancel.get_token(), *interjections);
  });
  return {};
}

Result<Answer> chat_stop(const Call& call) {
  const auto session_id = TRY(call.arg<std::string>("sessionId"));
  auto cancel = [&] {
    const auto state = call.core.state->lock();
    state->interjection_senders.erase(session_id);
    return state->cancel_tokens.extract(session_id);
  }();
  // Outside the lock, because whatever waits on the token is woken on this thread.
  if (cancel) cancel.mapped().request_stop();
  return {};
}

Result<Answer> chat_interject(const Call& call) {
  const auto session_id = TRY(call.arg<std::string>("sessionId"));
  state::InterjectionMessage interjection;
  interjection.message = TRY(call.arg<std::string>("message"));
  interjection.user_message_id = TRY(call.arg<std::string>("userMessageId"));

  const auto state = call.core.state->lock();
  const auto sender = state->interjection_senders.find(session_id);
  if (sender == state->interjection_senders.end()) return fail("No active agent for this session");
  if (!sender->second->push(std::move(interjection))) return fail("Agent not running");
  return {};
}

Result<Answer> init_search_index(const Call& call) {
  const fs::path given = TRY(call.arg<std::string>("workspace"));
  const auto workspace = base::path_text(base::canonical_path(given).value_or(given));
  call.core.state->lock()->get_or_create_search_engine(workspace, call.core.app);
  return {};
}

Result<Answer> set_auth_token(const Call& call) {
  auto token = TRY(call.arg<std::string>("jwt"));
  call.core.state->lock()->auth_token = std::move(token);
  return {};
}

}  // namespace velmar_desktop::commands
