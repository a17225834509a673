#pragma once

/// The one way of the browser panel's engine to the web: a proxy on loopback that finds each
/// host's addresses once, judges them as the web tools do, and connects to the addresses that it
/// judged alone. A page's own requests, its pictures and frames, and a name whose lookup would
/// answer the engine otherwise than it answered the check, so all keep to the rule. Only the
/// programs of the user's own account are served.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"

namespace velmar_desktop::browser {

struct ProxyOptions {
  std::function<decltype(base::http::resolve)> resolver = base::http::resolve;
  /// Whether the panel may connect to `address` (an IP address as `base::parse_host` spells it)
  /// at `port`. By default, to global unicast addresses alone.
  std::function<bool(const std::string& address, std::uint16_t port)> allows;
  /// The desktop's proxy for a URL, as "scheme://host:port", or none. An HTTP proxy is then asked
  /// in place of the host.
  std::function<std::optional<std::string>(std::string_view url)> upstream;
};

/// The page that tells why the panel did not go to a page.
std::string refusal_page(std::string_view reason);

class PanelProxy {
 public:
  /// Listens on a free port of 127.0.0.1 and serves on threads of its own until it ends.
  static Result<std::unique_ptr<PanelProxy>> start(ProxyOptions options);
  ~PanelProxy();

  /// "http://127.0.0.1:<port>", for the engine's proxy setting.
  const std::string& url() const { return url_; }
  /// Why the proxy last refused to reach the host of `url`, if it did: a page in https, whose
  /// tunnel it refused, cannot show the refusal by itself.
  std::optional<std::string> refusal(std::string_view url) const;

 private:
  struct Running;
  PanelProxy(std::string url, std::unique_ptr<Running> running);

  std::string url_;
  std::unique_ptr<Running> running_;
};

}  // namespace velmar_desktop::browser
