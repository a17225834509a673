#pragma once

/// The browser panel beside the chat. Any thread may call these.

#include <memory>
#include <string_view>

#include "base/guarded.h"
#include "base/http.h"
#include "base/url.h"
#include "browser/proxy.h"
#include "platform/app_handle.h"
#include "platform/web_proxy.h"

namespace velmar_desktop::browser {

inline constexpr const char* NOT_OPEN = "Browser panel is not open";

class Waiters;

/// One for the life of the application.
struct BrowserState {
  BrowserState();

  /// Null while the panel is closed. The panel's handlers never take this lock.
  base::Guarded<std::unique_ptr<platform::Panel>> webview;
  const std::shared_ptr<Waiters> pending;
  /// How a name's addresses are found before the panel may go there. Set before the panel opens.
  std::function<decltype(base::http::resolve)> resolver = base::http::resolve;
  /// Whether the panel reaches a page through the desktop's proxy.
  std::function<bool(std::string_view url)> proxied = platform::goes_through_proxy;
  /// For the proxy of the panel's engine, which starts with the panel's first page.
  ProxyOptions proxy_options{.upstream = platform::proxy_for};
  std::shared_ptr<PanelProxy> proxy;
};

/// What the window hears as "browser-event".
struct BrowserEvent {
  /// Asks the window to make room for the panel, and to open it.
  static BrowserEvent open(std::string url) { return {"open", std::move(url)}; }
  static BrowserEvent closed() { return {"closed", std::nullopt}; }
  static BrowserEvent navigated(std::string url) { return {"navigated", std::move(url)}; }

  void emit(platform::AppHandle& app) const;

  std::string_view type;
  std::optional<std::string> url;
};

/// Lets only http and https to public hosts pass: a name passes when its addresses are found and
/// none of them is private, or, when none is found here, if a proxy is to find it.
Result<base::Url> validate_url(const BrowserState& state, std::string_view url);

/// Closes an open panel first, even for a URL that is then refused.
Result<> open_browser(platform::AppHandle& app, BrowserState& state, std::string_view url,
                      platform::Bounds bounds);
/// Commands that wait for the page fail at once.
void close_browser(BrowserState& state);
bool is_open(BrowserState& state);
void update_bounds(BrowserState& state, platform::Bounds bounds);

/// These do not wait for the page to move.
Result<> navigate(BrowserState& state, std::string_view url);
Result<> go_back(BrowserState& state);
Result<> go_forward(BrowserState& state);
Result<> reload(BrowserState& state);

}  // namespace velmar_desktop::browser
