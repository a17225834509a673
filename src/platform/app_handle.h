#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/tasks.h"

namespace velmar_desktop::platform {

struct Question {
  std::string title;
  std::string message;
  std::string yes_label;
  std::string no_label;
};

/// What the core may ask of the application around it, from any thread.
/// Its owner calls `tasks().stop_and_join()` before it ends, so it outlives all work.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  /// Sends an event to the window, in the order of the calls. It neither waits nor fails.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  /// Shows a dialog and waits for the user. False also when `stop` fires.
  virtual bool ask(const Question& question, std::stop_token stop) = 0;

  /// The owner of all background work.
  base::TaskGroup& tasks() { return tasks_; }

 private:
  base::TaskGroup tasks_;
};

}  // namespace velmar_desktop::platform
