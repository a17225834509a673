#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/json.h"
#include "base/process.h"

namespace support {

/// A running `velmar-drive`. A test that uses it needs `add_dependencies(<test> velmar-drive)`.
class Driver {
 public:
  /// The build's driver, talking to the backend at `backend_url`; its log joins the test's.
  explicit Driver(const std::string& backend_url);
  /// A driver started by any command line (a copy beside resources of its own, or one inside a
  /// namespace), which a test may also kill or watch from outside; its log is dropped.
  explicit Driver(const base::Command& command);
  ~Driver() { finish(); }

  /// Sends a request and waits for its result or error.
  Result<Json> command(std::string_view name, Json args = Json::object());
  Result<Json> tool(std::string_view name, Json input, const fs::path& workspace,
                    bool read_only = false);
  /// Sends a request with an id of its own, which it gives, and does not wait for it.
  int send(Json line);
  void send_line(std::string_view line);

  /// Every line that has arrived.
  std::vector<Json> lines() { return *lines_.lock(); }
  /// The payloads of the agent's events, or of those of one "type".
  std::vector<Json> agent_events(std::string_view type = "");
  /// The payloads of every event named `event` so far.
  std::vector<Json> events(std::string_view event);

  pid_t pid() const { return child_.id(); }
  /// Kills the driver at once, as a crash or a power cut would.
  void kill();
  /// Ends the driver's input, waits for its end and gives its wait status.
  int finish();

 private:
  Driver(const base::Command& command, int log_descriptor);

  Result<Json> request(Json line);
  void read_lines();

  base::Pipe input_ = base::Pipe::create().value();
  /// A test may send from one thread while it ends the input from another.
  std::mutex input_mutex_;
  base::Pipe output_ = base::Pipe::create().value();
  base::Child child_;
  std::atomic<int> next_id_ = 1;
  base::Guarded<std::vector<Json>> lines_;
  std::jthread reader_;
};

}  // namespace support
