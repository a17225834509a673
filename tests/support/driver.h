#pragma once

#include <map>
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
  explicit Driver(const std::string& backend_url);
  ~Driver() { finish(); }

  /// Sends a request and waits for its result or error.
  Result<Json> command(std::string_view name, Json args = Json::object());
  Result<Json> tool(std::string_view name, Json input, const fs::path& workspace,
                    bool read_only = false);
  void send_line(std::string_view line);

  /// Every line that has arrived.
  std::vector<Json> lines() { return *lines_.lock(); }
  /// The payloads of the agent's events, or of those of one "type".
  std::vector<Json> agent_events(std::string_view type = "");

  /// Ends the driver's input, waits for its end and gives its wait status.
  int finish();

 private:
  Result<Json> request(Json line);
  void read_lines();

  base::Pipe input_ = base::Pipe::create().value();
  base::Pipe output_ = base::Pipe::create().value();
  base::Child child_;
  std::atomic<int> next_id_ = 1;
  base::Guarded<std::vector<Json>> lines_;
  std::jthread reader_;
};

}  // namespace support
