#pragma once

#include <string>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/json.h"
#include "base/process.h"

namespace support {

/// A copy of `velmar-drive` in `folder`, beside resources that hold the small search model. Made
/// once; gives the program's path.
fs::path installed_driver(const fs::path& folder);

/// A `velmar-drive` started by any command line (a copy beside resources of its own, or one inside
/// a namespace), which a test may also kill or watch from outside.
class DriveProcess {
 public:
  explicit DriveProcess(const base::Command& command);
  ~DriveProcess() { finish(); }

  /// Sends a request and waits for its result or error.
  Result<Json> command(std::string_view name, Json args = Json::object());
  Result<Json> tool(std::string_view name, Json input, const fs::path& workspace);
  /// Sends a request and does not wait for it.
  void send(Json line);

  /// The payloads of every event named `event` so far.
  std::vector<Json> events(std::string_view event);
  pid_t pid() const { return child_.id(); }

  /// Kills the process at once, as a crash or a power cut would.
  void kill();
  /// Ends the input and gives the wait status.
  int finish();

 private:
  Result<Json> request(Json line);
  void read_lines();

  base::Pipe input_ = base::Pipe::create().value();
  base::Pipe output_ = base::Pipe::create().value();
  base::Child child_;
  int next_id_ = 1;
  base::Guarded<std::vector<Json>> lines_;
  std::jthread reader_;
};

}  // namespace support
