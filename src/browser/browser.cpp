/*
 * Opens, steers and closes the one browser panel, and decides which addresses it may visit.
 * `validate_url` judges a URL the caller gives and explains a refusal; `decide_navigation` applies
 * the same judgement to every move the page makes, and tells the window of those allowed. The lock
 * on `webview` guards the panel's life and is held while it is used. Closing it also fails the
 * commands that wait for its page, through the shared `Waiters`.
 */
#include "browser/browser.h"

#include <algorithm>

#include "base/host.h"
#include "base/text.h"
#include "browser/bridge.h"
#include "embedded/scripts/browser_page.js.h"

namespace velmar_desktop::browser {
namespace {

constexpr const char* CLOSED = "Browser panel was closed before command completed";
constexpr const char* CRASHED = "Browser page crashed before command completed";
constexpr const char* PRIVATE =
    "Blocked: requests to localhost and private IP ranges are not allowed.";
/// Pages are judged on the window's thread, which must not wait long for a name.
constexpr std::chrono::seconds LOOKUP_TIME(3);

using Resolver = std::function<decltype(base::http::resolve)>;
using Proxied = std::function<bool(std::string_view url)>;

/// None when the page may load. The web engine looks a name up again as it loads the page, so a
/// name whose addresses are not found here in time is refused: the name server could give the
/// engine any address then. Through a proxy, the proxy finds the host, and a name that only it
/// knows may pass.
std::optional<std::string> refusal(const Resolver& resolver, const Proxied& proxied,
                                   const base::Url& url) {
  // Literal addresses are settled without a lookup: a private one is refused here, any other
  // passes on the next line.
  if (base::is_private_host(url.host)) return PRIVATE;
  if (base::is_ip_address(url.host)) return std::nullopt;
  const auto addresses = resolver(url.host, LOOKUP_TIME, {});
  if (!addresses || addresses->empty()) {
    if (proxied(url.text())) return std::nullopt;
    return fmt::format(
        "Blocked: no address was found for {} in time, and a page is opened only "
        "at an address that was judged public.",
        url.host);
  }
  // One private address among several is enough to refuse, as the engine may connect to any of
  // them.
  if (std::ranges::any_of(*addresses, base::is_private_host)) return PRIVATE;
  return std::nullopt;
}

/// Every page, redirects included, comes through here before it loads.
bool decide_navigation(platform::AppHandle& app, const Resolver& resolver, const Proxied& proxied,
                       std::string_view target) {
  const auto url = base::Url::parse(target);
  if (!url) return false;
  // These schemes load without an event, so the window keeps showing the last web address.
  if (!url->is_web()) return base::is_one_of(url->scheme, {"data", "blob", "about"});
  if (refusal(resolver, proxied, *url)) return false;
  // Sent when the move is allowed, before the page has loaded, so it does not mean that the load
  // succeeded.
  BrowserEvent::navigated(url->text()).emit(app);
  return true;
}

// The caller must hold the panel's lock. As commands register under that lock, none can slip in
// between the two steps and be left waiting.
void close_view(std::unique_ptr<platform::Panel>& view, Waiters& pending) {
  view.reset();
  pending.fail_all(CLOSED);
}

Result<> run_script(BrowserState& state, std::string script, std::string_view failure) {
  const auto view = state.webview.lock();
  if (!*view) return std::unexpected(NOT_OPEN);
  return with_context((*view)->evaluate(std::move(script)), failure);
}

}  // namespace

// Built here because the header only declares `Waiters`, and making one needs the full type.
BrowserState::BrowserState() : pending(std::make_shared<Waiters>()) {}

void BrowserEvent::emit(platform::AppHandle& app) const {
  OrderedJson payload = {{"type", type}};
  if (url) payload["url"] = *url;
  app.emit("browser-event", base::dump(payload));
}

Result<base::Url> validate_url(const BrowserState& state, std::string_view url) {
  auto parsed = TRY(with_context(base::Url::parse(url), "Invalid URL"));
  if (!parsed.is_web()) {
    return fail("Unsupported URL scheme: {}. Only http:// and https:// are allowed.",
                parsed.scheme);
  }
  if (auto refused = refusal(state.resolver, state.proxied, parsed)) {
    return std::unexpected(std::move(*refused));
  }
  return parsed;
}

Result<> open_browser(platform::AppHandle& app, BrowserState& state, std::string_view url,
                      platform::Bounds bounds) {
  // Held to the end, lookup included, so other calls on the panel wait and two openings cannot
  // overlap.
  const auto view = state.webview.lock();
  close_view(*view, *state.pending);
  const auto target = TRY(validate_url(state, url));
  // Started once and kept when the panel closes, so later changes to `proxy_options` have no
  // effect. A failed start leaves it null, and the next opening tries again.
  if (!state.proxy) state.proxy = TRY(PanelProxy::start(state.proxy_options));
  const auto& pending = state.pending;
  platform::PanelOptions options{
      .url = target.text(),
      .proxy = state.proxy->url(),
      .bounds = bounds,
      .script = embedded::scripts_browser_page_js,
      .allows_navigation =
          [&app, resolver = state.resolver, proxied = state.proxied](std::string_view next) {
            // The resolver and the proxy test were copied when the panel opened, so the handler
            // need not touch the state. The application is held by reference and must outlive the
            // panel.
            return decide_navigation(app, resolver, proxied, next);
          },
      .on_message = [pending](std::string_view message) { pending->take_in(message); },
      .page_for_failure = [proxy =
                               state.proxy](std::string_view failed) -> std::optional<std::string> {
        // The proxy remembers why it refused a host and port; a failure it knows nothing of gets
        // no page from here.
        const auto reason = proxy->refusal(failed);
        return reason ? std::optional(refusal_page(*reason)) : std::nullopt;
      },
      .on_crash = [pending] { pending->fail_all(CRASHED); }};
  *view = TRY(app.open_panel(std::move(options)));
  return {};
}

void close_browser(BrowserState& state) {
  // The temporary lock lasts until the end of the statement, and so covers the whole closing.
  close_view(*state.webview.lock(), *state.pending);
}

// The answer may be out of date on return; calls that need the panel check again under the lock.
bool is_open(BrowserState& state) {
  return *state.webview.lock() != nullptr;
}

void update_bounds(BrowserState& state, platform::Bounds bounds) {
  if (const auto view = state.webview.lock(); *view) (*view)->set_bounds(bounds);
}

Result<> navigate(BrowserState& state, std::string_view url) {
  // Judged before the lock is taken, so a slow lookup does not hold up other calls. The panel may
  // close meanwhile, hence the check afterwards.
  const auto target = TRY(validate_url(state, url));
  const auto view = state.webview.lock();
  if (!*view) return std::unexpected(NOT_OPEN);
  return with_context((*view)->navigate(target.text()), "Navigation failed");
}

Result<> go_back(BrowserState& state) {
  // With no earlier page the script does nothing, and this still succeeds.
  return run_script(state, "window.history.back()", "Go back failed");
}

Result<> go_forward(BrowserState& state) {
  return run_script(state, "window.history.forward()", "Go forward failed");
}

Result<> reload(BrowserState& state) {
  return run_script(state, "window.location.reload()", "Reload failed");
}

}  // namespace velmar_desktop::browser
