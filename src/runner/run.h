#pragma once

/// The state of one run. It belongs to the run's thread; each phase is a file of steps over it.

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/audit/collector.h"
#include "agent/events.h"
#include "agent/safety.h"
#include "runner/run_log.h"
#include "runner/run_request.h"
#include "tools/tool.h"

namespace velmar_desktop::agent::tool_state {

/// How the router judged the message. As it is made, it stands for a routing that failed.
struct ConversationToolState {
  std::vector<Json> connector_tools;
  std::vector<std::string> connector_tool_names;
  std::string tier;
  std::vector<std::string> services;
  std::optional<std::string> output_format;
  std::string context_mode = "full";
};

}  // namespace velmar_desktop::agent::tool_state

namespace velmar_desktop::agent::runner {

/// What the latest answer of `todo_update` said.
struct PlanState {
  bool active = false;
  std::optional<std::string> step_tier_override;
  std::string summary;
  std::optional<std::string> parallel_steps_hint;
  /// The answer itself, once it has steps to do: the plan runner then takes over.
  std::optional<Json> intercepted;
};

/// The latest summary of dropped messages.
struct SummaryCache {
  std::string text;
  base::Instant made;
  std::size_t dropped;
};

struct Run {
  /// A trace record that also tells the turn.
  void trace_turn(std::string_view type, Json fields = Json::object());
  /// The same with the totals of tokens and tool calls.
  void trace_safety(std::string_view type, Json fields);
  void emit(types::AgentEvent::Body event) const;
  /// A copy of the stored conversation.
  Messages conversation() const;
  void set_conversation(Messages messages) const;
  std::size_t message_count() const;
  void add_user_message(std::string_view text) const;
  /// Makes an unknown or light tier "medium". False when the tier is any other.
  bool escalate_tier();
  /// Takes the tier for this run, and for the routing of the conversation's next one.
  void remember_tier(const std::string& tier);

  const RunRequest& request;
  platform::AppHandle& app;
  const state::SharedState state;
  const std::stop_token stop;
  state::InterjectionChannel& interjections;
  RunLog& log;

  // Fixed once the run is set up.
  backend::Client client;
  std::vector<std::string> connected_services;
  std::vector<std::string> tool_names;
  std::vector<Json> tool_definitions;
  std::vector<session::TurnSummary> turn_summaries;
  tool_state::ConversationToolState routing;
  std::optional<Json> router_context;
  std::string system_dynamic;
  tools::ToolContext tool_context;

  // What has happened so far.
  std::uint32_t turn = 0;
  std::uint32_t turns_without_text = 0;
  /// The tool results that this run has added to the conversation, which may hold earlier runs'.
  std::size_t tool_results = 0;
  double total_credits = 0;
  safety::SafetyTracker safety;
  std::optional<audit::AuditCollector> audit_collector;
  std::optional<std::string> prev_assistant_message_id;
  std::string last_model;
  std::vector<std::string> user_directives;
  std::set<std::string> created_files;
  /// What the last few reading tools found, oldest first, for a plan to start from.
  std::vector<std::string> recent_tool_notes;
  PlanState plan;
  std::optional<SummaryCache> summary_cache;
  bool previous_turn_spawned = false;

  // For the next turn.
  std::optional<std::string> cached_tier;
  bool force_light_next_turn = false;
  bool high_effort_next_turn = false;
  bool hard_compaction_pending = false;

  // What a run may do only so often.
  std::uint32_t partial_retry_count = 0;
  bool empty_reply_retry_used = false;
  bool auto_saved_this_run = false;
};

}  // namespace velmar_desktop::agent::runner
