#pragma once

/// A chat whose model lays out plans and starts sub-agents.

#include "chat.h"

namespace support {

inline constexpr const char* SEARCH = "/api/search";
inline constexpr const char* PLAN_RESPONSE = "/api/plan-response";
inline constexpr const char* PUSH = "/api/push-notify";

/// A pending step whose content is "Do <id>".
inline Json step(const std::string& id, const Json& more = Json::object()) {
  Json entry = {{"id", id}, {"content", "Do " + id}, {"status", "pending"}};
  entry.update(more);
  return entry;
}

inline ToolCall todo(const std::vector<Json>& steps) {
  return {"todo_update", {{"todos", steps}}};
}

/// What only the requests of that step hold.
inline std::string in_step(const std::string& id) {
  return "this step: Do " + id;
}

/// Long enough to pass as a step's result.
inline std::string result_of(const std::string& id) {
  return "Result of " + id + std::string(100, '.');
}

template <class Core>
struct Planning : ChatWith<Core> {
  void answer_step(const std::string& id) {
    this->model.reply({.when = in_step(id), .text = result_of(id)});
  }

  /// The model calls whose body holds `text`.
  std::vector<RecordedRequest> calls_with(std::string_view text) {
    auto calls = this->model.requests();
    std::erase_if(calls, [&](const auto& call) { return !call.body.contains(text); });
    return calls;
  }

  std::vector<std::string> offered(const RecordedRequest& call) {
    std::vector<std::string> names;
    const auto body = call.json();
    for (const auto& tool : base::get_array(body, "tools"))
      names.push_back(base::string_or(tool, "name"));
    return names;
  }

  /// "<id> <status>" for each step of the plan that the window was shown last.
  std::vector<std::string> shown_plan() {
    std::vector<std::string> steps;
    const auto plan = json(this->told("tool_result", "output").back());
    for (const auto& entry : base::get_array(plan, "todos")) {
      steps.push_back(base::string_or(entry, "id") + " " + base::string_or(entry, "status"));
    }
    return steps;
  }
};

}  // namespace support
