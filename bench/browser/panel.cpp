/// How long the browser panel takes to open a page with its pictures and style sheets through the
/// panel's proxy, beside the engine's own connections.

#include <httplib.h>

#include "base/queue.h"
#include "bench/support/measure.h"
#include "browser/proxy.h"
#include "support/panel_window.h"

namespace {

using namespace velmar_desktop;
using namespace velmar_desktop::platform::native;

constexpr int RUNS = 21;
constexpr int PICTURES = 12;
constexpr auto LOAD_TIME = std::chrono::seconds(30);
/// Tells the bench that the page has loaded, pictures and all.
constexpr std::string_view SIGNAL = R"(addEventListener('load', () =>
    webkit.messageHandlers.velmarPanel.postMessage('loaded')))";

/// A small shop's page on loopback, which is never cached.
struct Site {
  Site() {
    server.Get("/", [](const auto&, auto& response) {
      std::string html = "<!doctype html><title>Desks</title><link rel=stylesheet href=/s.css>";
      for (int i = 0; i < PICTURES; ++i) html += fmt::format("<img src=/p{}.svg>", i);
      response.set_header("Cache-Control", "no-store");
      response.set_content(html + "<h1>Oak desks</h1>" + std::string(20'000, 'x'), "text/html");
    });
    server.Get("/s.css", [](const auto&, auto& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content("h1 { color: brown }", "text/css");
    });
    server.Get(R"(/p\d+\.svg)", [](const auto&, auto& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content("<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>",
                           "image/svg+xml");
    });
  }
  ~Site() { server.stop(); }

  httplib::Server server;
  int port = server.bind_to_any_port("127.0.0.1");
  std::jthread listener{[this] { server.listen_after_bind(); }};
};

/// The median time from asking for the page to its load, with the view's proxy at `proxy`, or
/// none.
double open_ms(PanelView& view, const Site& site, const std::string& proxy) {
  base::Queue<bool> loaded;
  const auto panel = open_panel(view, {.url = "about:blank",
                                       .proxy = proxy,
                                       .bounds = {0, 0, 600, 400},
                                       .script = SIGNAL,
                                       .allows_navigation = [](std::string_view) { return true; },
                                       .on_message = [&](std::string_view) { loaded.push(true); },
                                       .on_crash = [] {}});
  loaded.pop_for(LOAD_TIME, {});
  int run = 0;
  return bench::median_ms(RUNS, [&] {
    (void)panel->navigate(fmt::format("http://127.0.0.1:{}/?run={}", site.port, ++run));
    if (!loaded.pop_for(LOAD_TIME, {})) throw std::runtime_error("The page did not load");
  });
}

}  // namespace

int main() {
  auto& view = support::panel_view();
  const Site site;
  // Loopback stands for the public web here.
  const auto proxy = browser::PanelProxy::start({.allows = [](const std::string&, std::uint16_t) {
                       return true;
                     }}).value();
  std::jthread measure([&] {
    // The first pages start the engine's processes.
    open_ms(view, site, "");
    const double direct = open_ms(view, site, "");
    const double proxied = open_ms(view, site, proxy->url());
    bench::report_ratio({"open a page with 13 parts through the panel's proxy", proxied},
                        {"the engine's own connections", direct}, 1.2);
    g_idle_add(
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
}
