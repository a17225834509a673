/*
 * Prepares a run before its first call of the model: it puts the user's message into the session,
 * builds the backend client, and fills the Run with services, tools, route, system prompt and tool
 * context. The steps share the Run and depend on their order, because later ones read what earlier
 * ones wrote there. The session and the settings live in the shared state, which each step locks
 * for itself. Full texts are traced only when the log traces everything; otherwise counts and
 * lengths must do.
 */
#include "runner/turn/setup.h"

#include "agent/prompt.h"
#include "base/text.h"
#include "documents/cache/doc_cache.h"
#include "embedded/prompts/system_static.txt.h"
#include "runner/context/attachments.h"
#include "runner/context/budget.h"
#include "runner/tool_list.h"
#include "runner/turn/directives.h"
#include "runner/turn/routing.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::runner {
namespace {

Messages history_messages(const RunRequest& request) {
  Messages messages;
  for (const auto& entry : request.history) {
    messages.push_back({{"role", entry.role}, {"content", entry.content}});
  }
  return messages;
}

// The token count is a rough four bytes to a token, rounded down for each entry: entries of 10 and
// 3 bytes add 2 and 0. The search for tool blocks is plain text search, so a message that merely
// mentions tool_use sets the flag too.
void trace_history(Run& run) {
  const auto& history = run.request.history;
  if (history.empty() || !run.log.traces_all()) return;
  bool has_tool_blocks = false;
  std::uint64_t tokens = 0;
  for (const auto& entry : history) {
    has_tool_blocks |= base::contains_any(entry.content, {"tool_use", "tool_result"});
    tokens += entry.content.size() / 4;
  }
  run.log.trace("history_loaded", {{"message_count", history.size()},
                                   {"has_tool_blocks", has_tool_blocks},
                                   {"estimated_tokens", tokens},
                                   {"messages", history_messages(run.request)}});
}

Json new_user_message(Run& run) {
  if (run.request.attachments.empty()) return user_message(run.request.message);
  auto blocks = build_user_content_blocks(run.request.message, run.request.attachments,
                                          run.request.workspace);
  // Traced here because the next statement moves the blocks into the message.
  if (run.log.traces_all()) run.log.trace("user_message", {{"content_blocks", blocks}});
  return user_message(std::move(blocks));
}

void store_user_message(Run& run) {
  // Built before the lock is taken, so that work on attachments does not keep others from the
  // shared state.
  auto message = new_user_message(run);
  trace_history(run);

  const auto state = run.state->lock();
  auto& conversation = state->session_manager.get_or_create(run.request.session_id);
  // The request's history only fills a session that is still empty; otherwise its messages would
  // appear twice. A history of 4 gives an empty session 5 messages with the new one, while a
  // session that holds 6 ignores the history and grows to 7. The new message must therefore be
  // added last, or the session would never look empty here.
  if (conversation.empty() && !run.request.history.empty()) {
    conversation = history_messages(run.request);
    run.log.debug("[agent] Pre-populated session with {} history messages", conversation.size());
  }
  conversation.push_back(std::move(message));
}

Result<backend::Client> build_versioned_client(const state::SharedState& shared) {
  // One lock covers the token and the proxy address, so both come from the same moment.
  const auto state = shared->lock();
  if (!state->auth_token) return std::unexpected("Not authenticated");
  return backend::Client{backend::base_url_of(state->proxy_url), *state->auth_token}.versioned();
}

/// The model gets these in full, and reaches all others through a plan.
bool is_core_tool(std::string_view name) {
  return base::is_one_of(name, {"memory", "todo_update", "file_list", "workspace_search"});
}

// Every tool's name is kept, since the route request sends them all, but only core tools add their
// definition. Both lists are appended to, so a second call on the same run would list each tool
// twice.
void choose_tools(Run& run) {
  for (const auto& definition : tool_registry().definitions()) {
    run.tool_names.push_back(base::string_or(definition, "name"));
    if (is_core_tool(run.tool_names.back())) run.tool_definitions.push_back(definition);
  }
  if (!run.log.traces_all()) return;
  run.log.trace("tool_definitions",
                {{"tool_count", run.tool_definitions.size()}, {"tools", run.tool_definitions}});
}

void build_system_prompt(Run& run) {
  const auto& request = run.request;
  // Only the dynamic part is built and kept in the run; the static part is embedded text. The
  // output format comes from the route, so routing must be done by now.
  run.system_dynamic = prompt::build_dynamic_context(request.workspace, run.connected_services,
                                                     request.read_only, run.routing.output_format,
                                                     workspace::session_prefix(request.session_id));

  const auto services = run.connected_services.size();
  run.log.debug("[agent] System prompt built, connected_services={}", services);
  Json record = {{"connected_services_count", services},
                 {"static_len", embedded::prompts_system_static_txt.size()},
                 {"dynamic_len", run.system_dynamic.size()}};
  if (run.log.traces_all()) {
    record["system_static"] = embedded::prompts_system_static_txt;
    record["system_dynamic"] = run.system_dynamic;
  }
  run.log.trace("system_prompt", std::move(record));
}

void equip_tools(Run& run) {
  const auto& request = run.request;
  // Held to the end of the function, since the audit settings, the search engine and the file
  // history are all read from the state.
  const auto state = run.state->lock();
  if (state->audit_enabled)
    run.audit_collector.emplace(state->audit_gemini_summary, request.workspace);
  auto search_engine = state->get_or_create_search_engine(request.workspace, run.app);
  // The address and token come from run.client rather than from the state again, so tools work
  // with the ones this run was set up with. Handing over run.stop lets a stop of the run reach the
  // tools as well.
  run.tool_context = {.app_handle = &run.app,
                      .workspace = request.workspace,
                      .connected_services = run.connected_services,
                      .provider = "anthropic",
                      .session_id = request.session_id,
                      .conversation_id = request.conversation_id,
                      .project_id = request.project_id,
                      .proxy_url = run.client.base_url,
                      .auth_token = run.client.token,
                      .file_history = state->file_history,
                      .doc_cache = tools::doc_cache::new_doc_cache(request.workspace),
                      .app_state = run.state,
                      .search_engine = std::move(search_engine),
                      .cancel_token = run.stop,
                      .sandboxed = true,
                      .debug = request.debug,
                      .read_only = request.read_only};
}

}  // namespace

Result<> set_up(Run& run) {
  // Comes before anything is stored, so a run stopped this early leaves the conversation as it
  // was.
  if (run.stop.stop_requested()) return std::unexpected(CANCELLED);
  store_user_message(run);
  // The requests for services and route go through this client, so it must exist before them. A
  // missing sign-in ends the set-up here, with the message already stored.
  run.client = TRY(build_versioned_client(run.state));
  compact_at_session_start(run);

  // The route request sends the services and the tool names, so both are gathered before
  // route_message; the prompt then needs the route's output format.
  load_connected_services(run);
  choose_tools(run);
  route_message(run);
  build_system_prompt(run);
  equip_tools(run);
  load_user_directives(run);

  // The limits of time count from here: the set-up may have waited long for the backend.
  run.safety = {};
  return {};
}

}  // namespace velmar_desktop::agent::runner
