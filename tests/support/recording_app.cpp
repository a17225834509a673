/*
 * Keeps emitted events and asked questions in guarded lists, in order of arrival, for a test to
 * read back as copies. A test can poll these with `eventually` while other threads go on emitting.
 */
#include "support/recording_app.h"

#include <thread>

namespace support {

bool eventually(const std::function<bool()>& condition) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + 30s;
  while (!condition()) {
    // Looked at only after the condition has failed, so the condition is tried at least once.
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void RecordingApp::emit(std::string_view event, std::string payload_json) {
  events_.lock()->emplace_back(event, std::move(payload_json));
}

bool RecordingApp::ask(const velmar_desktop::platform::Question& question, std::stop_token) {
  questions_.lock()->push_back(question);
  return answer;
}

std::vector<std::string> RecordingApp::payloads(std::string_view event) {
  std::vector<std::string> found;
  const auto events = events_.lock();
  for (const auto& [name, payload] : *events) {
    if (name == event) found.push_back(payload);
  }
  return found;
}

std::vector<Json> RecordingApp::agent_events(std::string_view type) {
  std::vector<Json> found;
  // `payloads` has released the lock by the time it returns, so parsing holds up no `emit`.
  for (const auto& payload : payloads("agent-event")) {
    auto event = base::parse_json(payload).value();
    if (type.empty() || base::get_string(event, "type") == type) found.push_back(std::move(event));
  }
  return found;
}

}  // namespace support
