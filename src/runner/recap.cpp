#include "runner/recap.h"

#include <ranges>

#include "base/record.h"
#include "base/text.h"
#include "runner/context/facts.h"
#include "runner/context/message_list.h"
#include "runner/memory_files.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::runner {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t SUMMARIZED_MESSAGE_BYTES = 500;
constexpr std::size_t SUMMARIZED_ANSWER_BYTES = 3000;
constexpr auto SUMMARY_LIMIT = 10s;
constexpr std::uint32_t MIN_RECAP_TURNS = 2;
constexpr std::size_t MIN_RECAP_MESSAGES = 3;
constexpr auto RECAP_LIMIT = 15s;
constexpr std::size_t KEPT_RECAPS = 10;

std::vector<std::string_view> last_answer_texts(const Messages& messages) {
  std::vector<std::string_view> texts;
  for (const auto& message : messages | std::views::reverse) {
    if (!has_role(message, "assistant")) continue;
    for (const auto& block : blocks_of(message)) {
      const auto text = base::get_string(block, "text");
      if (text && has_type(block, "text")) texts.push_back(*text);
    }
    break;
  }
  return texts;
}

std::vector<std::string> tools_used(const Messages& messages) {
  std::vector<std::string> names;
  for (const auto* call : tool_calls_of(messages)) {
    if (const auto name = base::get_string(*call, "name")) add_unique(names, *name);
  }
  return names;
}

std::vector<std::string> memory_keys_written(const Messages& messages) {
  std::vector<std::string> keys;
  for (const auto* call : tool_calls_of(messages)) {
    const auto& input = base::member(*call, "input");
    if (base::get_string(*call, "name") != "memory") continue;
    if (base::get_string(input, "action") != "write") continue;
    if (const auto key = base::get_string(input, "key")) keys.emplace_back(*key);
  }
  return keys;
}

/// The token may have been renewed while the run worked.
backend::Client current_client(const Run& run) {
  return {run.client.base_url, run.state->lock()->auth_token.value_or(run.client.token)};
}

Result<session::TurnSummary> generate_turn_summary_direct(const backend::Client& client,
                                                          const Json& body, std::stop_token stop) {
  const auto reply = TRY(
      client.post("/api/turn-summary", body, {.timeout = SUMMARY_LIMIT, .stop = std::move(stop)}));
  if (!reply.ok()) return std::unexpected(reply.status_text());
  return session::TurnSummary::decode(base::to_ordered(base::member(TRY(reply.json()), "summary")));
}

void start_turn_summary(const Run& run, const Messages& messages) {
  const auto& session_id = run.request.session_id;
  const auto earlier = run.state->lock()->session_manager.get_turn_summaries(session_id).size();
  const auto answer = base::join(last_answer_texts(messages), "\n");
  Json body = {
      {"turn_context", fmt::format("User: {}\nAssistant: {}\nTools: {}",
                                   base::cut_bytes(run.request.message, SUMMARIZED_MESSAGE_BYTES),
                                   base::cut_bytes(answer, SUMMARIZED_ANSWER_BYTES),
                                   base::join(tools_used(messages), ", "))},
      {"turn_id", earlier + 1},
      {"conversation_id", run.request.conversation_id}};

  run.app.tasks().spawn("turn summary", [client = current_client(run), body = std::move(body),
                                         state = run.state, session_id](std::stop_token stop) {
    auto summary = generate_turn_summary_direct(client, body, std::move(stop));
    if (summary) state->lock()->session_manager.add_turn_summary(session_id, std::move(*summary));
  });
}

Result<std::string> request_recap(const backend::Client& client, const Json& body,
                                  std::stop_token stop) {
  const auto reply = TRY(with_context(
      client.post("/api/session-recap", body, {.timeout = RECAP_LIMIT, .stop = std::move(stop)}),
      "Session recap request failed"));
  if (!reply.ok()) return fail("Session recap API error ({}): {}", reply.status_text(), reply.body);
  const auto answer = TRY(with_context(reply.json(), "Session recap parse error"));
  const auto recap = base::get_string(answer, "recap");
  if (!recap) return std::unexpected("Session recap response missing recap field");
  return std::string(*recap);
}

void append_session_recap(const backend::Client& client, const fs::path& workspace,
                          const Json& body, std::stop_token stop) {
  const auto recap = request_recap(client, body, std::move(stop));
  if (!recap) return LOG.warn("[session_recap] Failed: {}", recap.error());

  const auto files = files_worked_on(base::get_array(body, "messages"));
  const auto written = workspace::update_state_file(
      workspace, workspace::project_memory_path(workspace),
      [&](const std::string& memory) {
        return rotate_session_recaps(add_session_recap(memory, *recap, files), KEPT_RECAPS);
      },
      workspace::MAX_MEMORY_FILE_BYTES);
  if (!written) LOG.warn("[session_recap] Failed to write memory: {}", written.error());
}

void start_session_recap(const Run& run, Messages messages) {
  if (run.turn < MIN_RECAP_TURNS || messages.size() < MIN_RECAP_MESSAGES) return;
  Json body = {{"messages", std::move(messages)}, {"conversation_id", run.request.conversation_id}};
  run.app.tasks().spawn("session recap",
                        [client = current_client(run).versioned(), body = std::move(body),
                         workspace = run.request.workspace](std::stop_token stop) {
                          append_session_recap(client, workspace, body, std::move(stop));
                        });
}

}  // namespace

void remember_run(const Run& run) {
  auto messages = run.conversation();
  append_session_log(run.request.workspace, run.request.session_id,
                     {run.request.message, base::join(last_answer_texts(messages), " "),
                      tools_used(messages), memory_keys_written(messages)});
  start_turn_summary(run, messages);
  start_session_recap(run, std::move(messages));
}

}  // namespace velmar_desktop::agent::runner
