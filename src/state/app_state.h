#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/session.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/queue.h"
#include "browser/browser.h"
#include "platform/app_handle.h"
#include "workspace/file_history_config.h"

namespace velmar_desktop::search::indexer {
class SearchEngine;
}
namespace velmar_desktop::search::profile {
class ProfileManager;
}

namespace velmar_desktop::state {

/// What the user typed while the agent was working.
struct InterjectionMessage {
  std::string message;
  std::string user_message_id;
};

using InterjectionChannel = base::Queue<InterjectionMessage>;

enum class SubagentStatus { Running, Completed, Failed };

/// One background sub-agent.
struct SubagentRun {
  std::string run_id;
  std::string task;
  std::optional<std::string> label;
  std::optional<std::string> result;
  std::optional<std::string> error;
  /// What a failed run had reached.
  std::optional<std::string> error_detail;
  base::Instant started_at = base::now();
  /// Stops this run alone.
  std::stop_source cancel_token;
  SubagentStatus status = SubagentStatus::Running;
};

/// The one shared, changing record of the process. Nothing in it is stored on disk.
struct AppState {
  /// Takes the full address of the backend's chat endpoint.
  explicit AppState(std::string chat_url);

  /// Null when the session has no such run.
  const SubagentRun* get_subagent(const std::string& session_id, std::string_view run_id) const;
  /// Records the end of a run: as failed when there is an `error`, and as completed otherwise.
  void finalize_subagent(const std::string& session_id, std::string_view run_id,
                         std::optional<std::string> result, std::optional<std::string> error,
                         std::optional<std::string> error_detail);
  /// The index of the workspace at a canonical path. The first call opens it, and starts its scan
  /// and its watcher among `app`'s tasks. Null for "", and on a failure, of which the window hears.
  std::shared_ptr<search::indexer::SearchEngine> get_or_create_search_engine(
      const std::string& workspace, platform::AppHandle& app);

  agent::session::SessionManager session_manager;
  std::optional<std::string> auth_token;
  std::string proxy_url;

  /// By session id.
  std::map<std::string, std::stop_source> cancel_tokens;
  std::map<std::string, std::shared_ptr<InterjectionChannel>> interjection_senders;
  std::map<std::string, std::vector<SubagentRun>> subagents;

  /// The names of the user's connected services, and when they were fetched.
  std::optional<std::pair<std::vector<std::string>, base::Instant>> connected_services_cache;
  /// By conversation id: the model tier of its latest turn.
  std::map<std::string, std::string> previous_tiers;

  /// By workspace path.
  std::map<std::string, std::shared_ptr<search::indexer::SearchEngine>> search_engines;
  std::map<std::string, std::shared_ptr<search::profile::ProfileManager>> profile_managers;
  /// The folder of the embedding model; without it there is no search index.
  std::optional<fs::path> model_dir;

  /// It has locks of its own: copy the pointer, and release this record before using it.
  std::shared_ptr<browser::BrowserState> browser = std::make_shared<browser::BrowserState>();

  tools::file_history::FileHistoryConfig file_history;
  bool audit_enabled = false;
  bool audit_gemini_summary = true;
};

/// Hold its lock for short steps only, and never across a request to the backend.
using SharedState = std::shared_ptr<base::Guarded<AppState>>;

SharedState make_shared_state(std::string chat_url);
/// Sets `model_dir` when the embedding model is among the resources.
void locate_model(const SharedState& state);

}  // namespace velmar_desktop::state
