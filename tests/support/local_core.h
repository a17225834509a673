#pragma once

#include <future>

#include "commands/dispatcher.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/test_clock.h"

namespace support {

/// The core inside the test's process, where a test can reach its state and move its clock.
class LocalCore {
 public:
  class App : public RecordingApp {
   public:
    void emit(std::string_view event, std::string payload) override {
      if (on_event && event == "agent-event") on_event(json(payload));
      RecordingApp::emit(event, std::move(payload));
    }
    /// Called on the thread of the run. Set it while no run is live.
    std::function<void(const Json&)> on_event;
  };

  explicit LocalCore(const std::string& backend_url)
      : state(velmar_desktop::state::make_shared_state(backend_url + "/api/chat")) {}
  ~LocalCore() { app.tasks().stop_and_join(); }

  Result<Json> command(std::string_view name, const Json& args) {
    std::promise<Result<velmar_desktop::commands::Answer>> promise;
    auto future = promise.get_future();
    dispatcher_.invoke(name, base::dump(args), [promise = std::move(promise)](auto answer) mutable {
      promise.set_value(std::move(answer));
    });
    return Result<Json>(std::in_place, json(TRY(future.get()).json));
  }
  std::vector<Json> agent_events(std::string_view type = "") { return app.agent_events(type); }

  TestClock clock;
  App app;
  velmar_desktop::state::SharedState state;

 private:
  velmar_desktop::commands::Dispatcher dispatcher_{{app, state},
                                                   velmar_desktop::commands::command_table()};
};

}  // namespace support
