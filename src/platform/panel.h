#pragma once

/// A web view for foreign pages, laid over the window. It shares nothing with the window's own
/// page, opens no windows, downloads nothing, grants no permissions and shows no script dialogs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmar_desktop::platform {

/// In the CSS pixels of the window's page.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

/// The handlers are called on the main thread.
struct PanelOptions {
  std::string url;
  /// The proxy through which the view reaches every address, as "http://127.0.0.1:<port>".
  std::string proxy;
  Bounds bounds;
  /// Runs in the top frame when a page begins to load, and again when it has loaded.
  std::string_view script;
  /// Asked before each navigation of any frame, redirects included.
  std::function<bool(std::string_view url)> allows_navigation;
  /// Takes the texts that a page gives to `webkit.messageHandlers.velmarPanel.postMessage`.
  std::function<void(std::string_view message)> on_message;
  /// The page to show in place of one at this address that failed to load; none leaves it to the
  /// engine.
  std::function<std::optional<std::string>(std::string_view url)> page_for_failure;
  std::function<void()> on_crash;
};

struct Snapshot {
  std::string png;
  int width = 0;
  int height = 0;
};

/// The view closes when this ends. Any thread may call it; calls take effect in their order, and
/// none waits for the main thread.
class Panel {
 public:
  using SnapshotHandler = std::function<void(Result<Snapshot>)>;

  virtual ~Panel() = default;

  virtual Result<> navigate(std::string url) = 0;
  /// Nothing comes back. After a crash it fails, until the next `navigate`.
  virtual Result<> evaluate(std::string script) = 0;
  virtual void set_bounds(Bounds bounds) = 0;
  /// Draws what is visible, at its size in CSS pixels. `done` is called on the main thread.
  virtual void snapshot(SnapshotHandler done) = 0;
};

}  // namespace velmar_desktop::platform
