#include <csignal>
#include <fstream>
#include <future>

#include "base/hash.h"
#include "base/text.h"
#include "browser/bridge.h"
#include "platform/linux/panel_view.h"
#include "support/address_cases.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/test_clock.h"
#include "tools/web/browser.h"

namespace velmar_desktop::browser {
namespace {

using namespace platform::native;
using namespace testing;
using support::json;

/// In a window on a display of its own, which ends with this process.
PanelView& panel_view() {
  static auto* const view = [] {
    auto* display = g_subprocess_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        nullptr, "Xvfb", "-displayfd", "1", "-terminate", nullptr);
    const Object<GDataInputStream> out(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(display)));
    const Text number(g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr));
    setenv("DISPLAY", fmt::format(":{}", number.get()).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    gtk_init(nullptr, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, 800, 600);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    return new PanelView(GTK_OVERLAY(overlay), std::nullopt);
  }();
  return *view;
}

/// The page processes that this program's views have started.
std::vector<pid_t> page_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    // The id, the name in parentheses, the state and the parent's id.
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;
    char state = 0;
    if (stat >> pid >> name >> state >> parent && name == "(WebKitWebProces)" &&
        parent == getpid()) {
      found.push_back(pid);
    }
  }
  return found;
}

/// Fills a real view with `html` in place of the address that it is given.
class PageApp : public support::RecordingApp {
 public:
  Result<std::unique_ptr<platform::Panel>> open_panel(platform::PanelOptions given) override {
    options = std::move(given);
    options.url = "data:text/html;charset=utf-8;base64," + base::base64_encode(html);
    options.on_message = [this, take_in = options.on_message](std::string_view message) {
      if (message == "signal") signals.push(true);
      take_in(message);
    };
    return platform::native::open_panel(view, options);
  }

  PanelView& view = panel_view();
  std::string html;
  /// One for each call of the page's `signal()`.
  base::Queue<bool> signals;
  platform::PanelOptions options;
};

/// "n<i>.test" has the address of case i, "lost.test" none in time; any other name is public.
const auto test_resolver = [](const std::string& host,
                              auto&&...) -> base::http::Outcome<base::http::Addresses> {
  if (host == "lost.test") {
    return std::unexpected(base::http::Error{base::http::Error::Kind::Timeout, "timed out"});
  }
  for (std::size_t i = 0; i < std::size(support::ADDRESS_CASES); ++i) {
    if (host == fmt::format("n{}.test", i)) return {{support::ADDRESS_CASES[i].address()}};
  }
  return {{"8.8.8.8"}};
};

class Panel : public Test {
 protected:
  Panel() {
    state.resolver = test_resolver;
    state.proxied = [this](std::string_view) { return proxied; };
  }

  /// Runs `steps` on a thread of their own, with the page loaded.
  void on_page(const std::string& html, const std::function<void()>& steps) {
    app.html = R"(<!doctype html><title>T</title><script>
        const signal = () => webkit.messageHandlers.velmarPanel.postMessage('signal');
        addEventListener('load', signal)</script>)" +
               html;
    const std::jthread agent([&] {
      std::ignore = open_browser(app, state, "https://a.test", {10, 10, 400, 300});
      EXPECT_TRUE(app.signals.pop_for(std::chrono::seconds(60), {}));
      steps();
      close_browser(state);
      post(gtk_main_quit);
    });
    gtk_main();
  }

  std::string run(std::string_view input) {
    return tools::browser::Browser().execute(json(input), context).content;
  }
  std::string eval(std::string_view code) {
    return run(base::dump(Json{{"action", "eval"}, {"code", code}}));
  }
  void expect(std::initializer_list<std::pair<const char*, const char*>> steps) {
    for (const auto& [input, answer] : steps) EXPECT_THAT(run(input), HasSubstr(answer)) << input;
  }

  support::TestClock clock;
  bool proxied = false;
  PageApp app;
  std::stop_source stop;
  tools::ToolContext context{.app_handle = &app,
                             .app_state = state::make_shared_state(""),
                             .cancel_token = stop.get_token()};
  BrowserState& state = *context.app_state->lock()->browser;
};

TEST_F(Panel, FillsAFormAndKeepsItsPassword) {
  const auto* form = R"(<input id=a value=Ann><input type=password value=secret>
      <div hidden><a href=x>no</a></div>
      <fieldset><button onclick="setTimeout(() => this.outerHTML = '<p>Sent ' + a.value, 300);">Go
      </button></fieldset><div style="height:2000px"></div><b>far</b>)";
  on_page(form, [&] {
    expect({
        {R"({"action":"click","ref":0})", "No element map. Run observe first."},
        {R"({"action":"observe"})",
         "Elements: 4\n\n[0] input[text] value=\"Ann\"\n[1] input[password]\nfieldset\n"
         "  [2] button \"Go\"\n[3] text \"far\"\n"},
        {R"({"action":"type","ref":0})", "type action requires 'text' parameter"},
        {R"({"action":"type","ref":0,"text":"e","clear":false})",
         R"({"text":"e","typed":"ref:0"})"},
        {R"({"action":"type","ref":3,"text":"e"})", "Type failed: "},
        {R"({"action":"click","ref":2})", R"({"clicked":"ref:2"})"},
        {R"({"action":"wait","selector":"p"})", R"({"found":"p"})"},
        {R"({"action":"read","selector":"p"})", R"({"text":"Sent Anne","title":"T")"},
        {R"({"action":"click","ref":2})", "Ref 2 is stale"},
        {R"({"action":"wait","selector":"q","timeout_secs":1})", "Timeout waiting for: q"},
        {R"({"action":"wait","selector":"["})", "Dispatch error: "},
        {R"({"action":"query","selector":"b"})", R"("text":"far","visible":false)"},
        {R"({"action":"scroll","direction":"bottom"})", R"({"amount":500,"scrolled":"bottom"})"},
        {R"({"action":"query"})", R"("text":"far","visible":true)"},
        {R"({"action":"batch","steps":[{"action":"read","ref":3},{"action":"eval"},{}]})",
         R"({"completed":2,"results":[{"data":{"text":"far"},"step":0,"success":true},)"
         R"({"error":"eval action requires 'code' parameter","step":1,"success":false}],"total":3})"},
        {R"({"action":"screenshot"})", "Screenshot captured (400x300)"},
    });
    EXPECT_THAT(run(R"({"action":"query","selector":"input"})"), Not(HasSubstr("secret")));
    EXPECT_EQ(eval("[confirm('?'), window.open('about:blank')]"), R"({"result":"false,"})");
  });
}

TEST_F(Panel, DeliversLargeAndBrokenTexts) {
  on_page("<body>", [&] {
    EXPECT_EQ(eval("'a\\ud83d'"), "{\"result\":\"a\uFFFD\"}");
    EXPECT_THAT(eval("'a'.repeat(31999) + '😀'"), EndsWith("aa... [truncated]\"}"));
    EXPECT_THAT(eval("'я'.repeat(20000)"), StartsWith(R"("{\"result\":\"яя)"));
    eval("document.body.innerHTML = `<p>${'я'.repeat(80)}`.repeat(300)");
    EXPECT_THAT(run(R"({"action":"observe"})"),
                AllOf(HasSubstr("Elements: 200"), EndsWith("to narrow.]")));
  });
}

TEST_F(Panel, ReportsAPolicyThatForbidsEval) {
  on_page(R"(<meta http-equiv=Content-Security-Policy content="script-src 'none'"><p>Strict)", [&] {
    EXPECT_THAT(eval("1"), StartsWith("Eval error: "));
    EXPECT_THAT(run(R"({"action":"read"})"), HasSubstr("Strict"));
  });
}

TEST_F(Panel, EndsAWaitingCommandAtTheLimitOnACrashOnClosingAndOnStop) {
  const std::pair<std::function<void()>, const char*> endings[] = {
      {[&] { clock.advance(std::chrono::seconds(15)); }, "timed out after 15 seconds"},
      {[&] {
         const auto pids = page_processes();
         EXPECT_THAT(pids, Not(IsEmpty()));
         for (const auto pid : pids) kill(pid, SIGKILL);
       },
       "Browser page crashed before command completed"},
      {[&] { close_browser(state); }, "Browser panel was closed before command completed"},
      {[&] { stop.request_stop(); }, CANCELLED},
  };
  for (const auto& ending : endings) {
    on_page("", [&] {
      auto waiting = std::async([&] { return eval("signal(); for (;;);"); });
      EXPECT_TRUE(app.signals.pop_for(std::chrono::seconds(60), {}));
      ending.first();
      EXPECT_THAT(waiting.get(), HasSubstr(ending.second));
      if (ending.second == std::string_view("Browser page crashed before command completed")) {
        EXPECT_THAT(eval("1"), StartsWith("Eval failed: the page has crashed"));
      }
    });
  }
}

TEST_F(Panel, JudgesEveryAddress) {
  EXPECT_EQ(run(R"({"action":"click"})"), NOT_OPEN);
  EXPECT_THAT(run(R"({"action":"navigate","url":"http://127.1"})"), StartsWith("Blocked: "));
  EXPECT_EQ(run(R"({"action":"navigate","url":"http://A.test"})"),
            "Browser panel did not open in time. Try again.");
  on_page("", [&] {
    for (const auto* url : {"http://x.localhost/", "file:///etc", "velmar-app://localhost/"}) {
      EXPECT_FALSE(app.options.allows_navigation(url)) << url;
    }
    EXPECT_TRUE(app.options.allows_navigation("about:blank"));
    EXPECT_TRUE(app.options.allows_navigation("HTTPS://B.test"));
    EXPECT_THAT(open_browser(app, state, "ftp://a", {}), support::FailsWith("scheme: ftp."));
    EXPECT_FALSE(is_open(state));
  });
  EXPECT_THAT(app.payloads("browser-event"),
              ElementsAre(R"({"type":"open","url":"http://A.test"})",
                          R"({"type":"navigated","url":"https://b.test/"})"));
}

TEST_F(Panel, LetsOnlyGlobalAddressesThroughAsWrittenAsResolvedAndOnEveryLoad) {
  on_page("", [&] {
    for (std::size_t i = 0; i < std::size(support::ADDRESS_CASES); ++i) {
      const auto& address = support::ADDRESS_CASES[i];
      for (const auto& url :
           {fmt::format("http://{}/", address.host), fmt::format("https://n{}.test/a", i)}) {
        EXPECT_EQ(validate_url(state, url).has_value(), address.is_public) << url;
        EXPECT_EQ(app.options.allows_navigation(url), address.is_public) << url;
      }
    }
  });
}

/// The engine would look the name up again, and might be answered with any address then; a
/// proxy finds the host itself.
TEST_F(Panel, RefusesANameWhoseAddressIsNotFoundUnlessAProxyFindsIt) {
  on_page("", [&] {
    for (const bool through_proxy : {false, true}) {
      proxied = through_proxy;
      const auto* url = "https://lost.test/";
      const auto judged = validate_url(state, url);
      EXPECT_EQ(judged.has_value(), through_proxy);
      if (!through_proxy) {
        EXPECT_THAT(judged, support::FailsWith("no address was found for lost.test"));
      }
      EXPECT_EQ(app.options.allows_navigation(url), through_proxy) << through_proxy;
    }
  });
}

}  // namespace
}  // namespace velmar_desktop::browser
