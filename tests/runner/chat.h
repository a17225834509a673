#pragma once

/// Fixtures that chat with the core while a scripted model plays the backend.

#include <future>

#include "base/text.h"
#include "logging/debug_log.h"
#include "support/driver.h"
#include "support/local_core.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"

namespace support {

template <class Core>
class ChatWith : public testing::Test {
 protected:
  ChatWith() {
    base::remove_tree(velmar_desktop::logging::traces_dir());
    core.command("set_auth_token", {{"jwt", "token"}}).value();
  }

  /// Starts a run. `overrides` replaces arguments of `chat_send`.
  void send(std::string_view message, const Json& overrides = Json::object()) {
    Json args = {{"sessionId", "s1"},
                 {"message", message},
                 {"conversationId", "c1"},
                 {"userMessageId", "u1"},
                 {"workspace", ws.root().string()},
                 {"attachments", Json::array()},
                 {"debug", false},
                 {"history", Json::array()},
                 {"readOnly", false}};
    args.update(overrides);
    core.command("chat_send", args).value();
    ++runs_;
  }

  /// Waits until every run has ended, each once, and gives the last "done" or "error".
  Json ending() {
    std::vector<Json> ends;
    EXPECT_TRUE(eventually([&] {
      ends = core.agent_events();
      std::erase_if(ends, [](Json& e) { return e["type"] != "done" && e["type"] != "error"; });
      return ends.size() >= runs_;
    }));
    EXPECT_EQ(ends.size(), runs_);
    return ends.empty() ? Json() : ends.back();
  }

  /// A whole run: "done", or its error.
  std::string chat(std::string_view message, const Json& overrides = Json::object()) {
    send(message, overrides);
    return base::string_or(ending(), "error", "done");
  }

  void stop(std::string_view session = "s1") {
    core.command("chat_stop", {{"sessionId", session}}).value();
  }
  Result<Json> interject(std::string_view message) {
    return core.command("chat_interject",
                        {{"sessionId", "s1"}, {"message", message}, {"userMessageId", "u2"}});
  }

  void await_requests(std::size_t count, std::string_view path = "/api/chat") {
    ASSERT_TRUE(eventually([&] { return model.requests(path).size() >= count; }));
  }
  /// The messages of the model call with that number; by default, of the last.
  Json messages(std::optional<std::size_t> call = std::nullopt) {
    const auto requests = model.requests();
    return requests.at(call.value_or(requests.size() - 1)).json()["messages"];
  }
  /// The member `key` of each event of a type.
  std::vector<std::string> told(std::string_view type, std::string_view key) {
    std::vector<std::string> values;
    for (const auto& event : core.agent_events(type)) values.push_back(base::string_or(event, key));
    return values;
  }
  std::string streamed_text() { return base::join(told("text_delta", "text"), ""); }

  /// The trace records of a type, of all the test's runs.
  std::vector<Json> traced(std::string_view type) {
    std::vector<Json> records;
    const auto paths = base::list_dir(velmar_desktop::logging::traces_dir()).value();
    for (const auto& path : paths) {
      const auto text = base::read_text(path).value();
      for (const auto line : base::lines(text)) {
        if (auto record = json(line); record["type"] == type) records.push_back(record);
      }
    }
    return records;
  }

  TempWorkspace ws;
  ScriptedModel model;
  Core core{model.url()};

 private:
  std::size_t runs_ = 0;
};

using DrivenChat = ChatWith<Driver>;
using LocalChat = ChatWith<LocalCore>;

inline ToolCall calc(int number) {
  return {"calc", {{"expression", fmt::format("{}*7", number)}}};
}

/// `count` earlier messages of `bytes` each, the user's first.
inline Json history(int count, std::size_t bytes = 1) {
  auto list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"role", i % 2 == 0 ? "user" : "assistant"},
                    {"content", fmt::format("m{}{}", i, std::string(bytes, '.'))}});
  }
  return {{"history", list}};
}

}  // namespace support
