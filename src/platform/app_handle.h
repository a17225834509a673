#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/tasks.h"
#include "platform/panel.h"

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

  /// Shows a chooser and waits for the user. None when nothing was chosen, or `stop` fires.
  virtual Result<std::optional<fs::path>> choose_folder(std::stop_token stop) = 0;
  virtual Result<std::optional<fs::path>> choose_save_path(const std::string& default_name,
                                                           std::stop_token stop) = 0;
  /// Opens the item at an absolute path with its default application, and does not wait for that.
  virtual Result<> open_item(const fs::path& path) = 0;
  /// Shows the item at an absolute path in the file manager.
  virtual Result<> reveal_item(const fs::path& path) = 0;

  /// Lays a web view over the window. An earlier one must have been closed.
  virtual Result<std::unique_ptr<Panel>> open_panel(PanelOptions options) = 0;

  /// Keeps the machine from idle sleep while the descriptor is open. Fails with the system's code.
  virtual std::expected<base::File, int> inhibit_sleep(const std::string& reason) = 0;

  /// The owner of all background work.
  base::TaskGroup& tasks() { return tasks_; }

 private:
  base::TaskGroup tasks_;
};

}  // namespace velmar_desktop::platform
