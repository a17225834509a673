#pragma once

/// The desktop application around the core: its one window with the page in it, its tray icon and
/// its event loop. Handlers are called on the main thread.

#include <functional>
#include <string>
#include <vector>

#include "platform/app_handle.h"

namespace velmar_desktop::platform {

/// The answer to one of the page's requests to its own origin.
struct PageResponse {
  std::string body;
  std::string content_type;
  /// The content security policy; empty for none.
  std::string policy;
};

/// What stands behind the page.
class PageHost {
 public:
  /// Takes a result as JSON text. It may be called from any thread.
  using Respond = std::move_only_function<void(Result<std::string>)>;

  virtual ~PageHost() = default;

  /// `path` is percent-decoded, and begins with "/".
  virtual PageResponse serve(std::string_view path) = 0;
  /// Whether the document at `path` may take the window's top frame.
  virtual bool is_own_page(std::string_view path) const = 0;
  /// Only the top frame of an own page gets here.
  virtual void invoke(std::string_view command, std::string args_json, Respond respond) = 0;
};

struct Size {
  int width;
  int height;
};

struct WindowOptions {
  std::string title;
  Size size;
  Size minimum_size;
  std::string_view icon_png;
  /// The page is served from `<scheme>://localhost`.
  std::string scheme;
  /// What the page finds as `velmarHost.deployment`.
  std::string deployment_json;
  /// Where the page's storage is kept. Without a folder it lasts until the application ends.
  std::optional<fs::path> data_dir;
  /// Whether a WebDriver server may take the window over.
  bool automation = false;
};

struct TrayItem {
  /// Empty for a separator.
  std::string label;
  std::function<void()> action;
};

struct TrayOptions {
  std::string_view icon_png;
  std::string tooltip;
  std::vector<TrayItem> menu;
  std::function<void()> on_left_click;
};

class Shell : public AppHandle {
 public:
  /// Takes the arguments of a later launch of the program, which has ended in favour of this one.
  using LaunchHandler = std::function<void(const std::vector<std::string>&)>;

  // For the main thread only.

  /// Comes first, and once. `host` must last as long as the event loop runs.
  virtual void open_window(const WindowOptions& options, PageHost& host) = 0;
  virtual void on_close_request(std::function<void()> handler) = 0;
  /// Shows the window and gives it the focus.
  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  virtual bool is_window_visible() const = 0;
  /// Fails while the desktop has no tray; the icon still appears in one that starts later.
  virtual Result<> create_tray(TrayOptions options) = 0;
  /// Makes the desktop entry of that file name the one that opens the links of `scheme`.
  virtual Result<> handle_scheme(const std::string& scheme, const std::string& entry) = 0;
  /// Runs the event loop until `quit`, or until the system asks the process to end.
  virtual void run(LaunchHandler on_launch) = 0;

  // For any thread.

  virtual void quit() = 0;
  /// Opens a web, mail or telephone address with the system's handler, and refuses any other.
  virtual Result<> open_url(const std::string& url) = 0;
  /// The user's folder for documents, when the desktop names one.
  virtual std::optional<fs::path> documents_dir() const = 0;
};

}  // namespace velmar_desktop::platform
