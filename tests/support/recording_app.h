#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "base/guarded.h"
#include "base/json.h"
#include "support/headless_app.h"

namespace support {

/// Waits, in real time, until `condition` holds. False when half a minute passes first.
bool eventually(const std::function<bool()>& condition);

/// An application without a window: it keeps the events and gives a set answer to every dialog.
class RecordingApp : public HeadlessApp {
 public:
  ~RecordingApp() override { tasks().stop_and_join(); }

  void emit(std::string_view event, std::string payload_json) override;
  bool ask(const velmar_desktop::platform::Question& question, std::stop_token) override;

  /// The payloads of one event, as they were sent.
  std::vector<std::string> payloads(std::string_view event);
  /// The agent's events, or those of one "type".
  std::vector<Json> agent_events(std::string_view type = "");
  std::vector<velmar_desktop::platform::Question> questions() { return *questions_.lock(); }

  std::atomic<bool> answer = false;

 private:
  base::Guarded<std::vector<std::pair<std::string, std::string>>> events_;
  base::Guarded<std::vector<velmar_desktop::platform::Question>> questions_;
};

}  // namespace support
