#include <csignal>
#include <fstream>
#include <future>

#include <httplib.h>
#include <sys/wait.h>

#include "base/hash.h"
#include "base/host.h"
#include "base/text.h"
#include "browser/bridge.h"
#include "platform/linux/panel_view.h"
#include "support/address_cases.h"
#include "support/matchers.h"
#include "support/panel_window.h"
#include "support/recording_app.h"
#include "support/test_clock.h"
#include "tools/web/browser.h"

namespace velmar_desktop::browser {
namespace {

using namespace platform::native;
using namespace testing;
using support::json;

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
    // Linux keeps only 15 characters of a process name, hence the cut one here. A process that
    // ended since the listing gives a failed read and is passed over, and so is an entry that is
    // no process.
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
    // Kept as a member because tests later call its allows_navigation themselves, as the view
    // would.
    options = std::move(given);
    // Base64 lets the page hold quotes, line ends and any script without escaping.
    options.url = "data:text/html;charset=utf-8;base64," + base::base64_encode(html);
    // `take_in` copies the panel's own handler before this lambda takes its place. The signal is
    // passed on as well, so the panel sees the same messages as it would without the test.
    options.on_message = [this, take_in = options.on_message](std::string_view message) {
      if (message == "signal") signals.push(true);
      take_in(message);
    };
    return platform::native::open_panel(view, options);
  }

  PanelView& view = support::panel_view();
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
    // With i = 3, the name "n3.test" gets the address of the fourth case. The trailing parameter
    // pack takes whatever else the caller passes, which does not matter here.
    if (host == fmt::format("n{}.test", i)) return {{support::ADDRESS_CASES[i].address()}};
  }
  return {{"8.8.8.8"}};
};

class Panel : public Test {
 protected:
  Panel() {
    state.resolver = test_resolver;
    // Reads the member at each call, so a test can switch the proxy on or off while the page is
    // open.
    state.proxied = [this](std::string_view) { return proxied; };
  }

  /// Runs `steps` on a thread of their own, with the page loaded.
  void on_page(const std::string& html, const std::function<void()>& steps) {
    // A top-level const is visible to later scripts of the page, so code given to eval can call
    // signal() too. The listener sends the first signal once the page has loaded.
    app.html = R"(<!doctype html><title>T</title><script>
        const signal = () => webkit.messageHandlers.velmarPanel.postMessage('signal');
        addEventListener('load', signal)</script>)" +
               html;
    // The steps wait for answers that the view produces on GTK's loop, so running them on the
    // loop's own thread would block both. The thread is joined on leaving the function, after
    // gtk_main has returned.
    const std::jthread agent([&] {
      std::ignore = open_browser(app, state, "https://a.test", {10, 10, 400, 300});
      // Takes the signal of the load, so that the steps start on a finished page and a later pop
      // sees only signals that they caused.
      EXPECT_TRUE(app.signals.pop_for(std::chrono::seconds(60), {}));
      steps();
      close_browser(state);
      // Quitting is posted to the loop's thread, after the panel has been closed while the loop
      // could still serve it.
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
  // The steps run in the order given and build on one another. An answer needs only to contain the
  // expected text.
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
  // The hidden link must be missing from the element map, and the fieldset appears there as a
  // heading without a number. The tall block pushes "far" out of a view 300 pixels high.
  const auto* form = R"(<input id=a value=Ann><input type=password value=secret>
      <div hidden><a href=x>no</a></div>
      <fieldset><button onclick="setTimeout(() => this.outerHTML = '<p>Sent ' + a.value, 300);">Go
      </button></fieldset><div style="height:2000px"></div><b>far</b>)";
  on_page(form, [&] {
    // Typing "e" without clearing turns "Ann" into "Anne". The click on ref 2 replaces the button
    // after 300 ms, so the wait for "p" has to outlast that moment, and afterwards ref 2 points to
    // an element that is gone. "far" is first reported as not visible, then as visible after the
    // scroll to the bottom. In the batch, the step without code fails but counts as completed,
    // while the empty third step is not reached: 2 of 3.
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
    // The selector matches the password box too, so its value would show here if the query gave it
    // away.
    EXPECT_THAT(run(R"({"action":"query","selector":"input"})"), Not(HasSubstr("secret")));
    // A refused confirm gives false and a refused window gives null. JavaScript joins the two as
    // "false" and an empty text, hence the comma at the end.
    EXPECT_EQ(eval("[confirm('?'), window.open('about:blank')]"), R"({"result":"false,"})");
  });
}

TEST_F(Panel, DeliversLargeAndBrokenTexts) {
  on_page("<body>", [&] {
    // Half of a surrogate pair has no UTF-8 form, so it must arrive as the replacement character.
    EXPECT_EQ(eval("'a\\ud83d'"), "{\"result\":\"a\uFFFD\"}");
    // The emoji takes two UTF-16 units, the 32000th and the 32001st. The cut must drop it whole
    // and not leave half a pair before the note.
    EXPECT_THAT(eval("'a'.repeat(31999) + '😀'"), EndsWith("aa... [truncated]\"}"));
    // Each letter takes two bytes in UTF-8, 40000 in all. The escaped quotes in the expected start
    // show that the JSON result comes back as text inside a JSON string.
    EXPECT_THAT(eval("'я'.repeat(20000)"), StartsWith(R"("{\"result\":\"яя)"));
    // Makes 300 paragraphs, of which the map lists 200 and then ends with its note on narrowing.
    eval("document.body.innerHTML = `<p>${'я'.repeat(80)}`.repeat(300)");
    EXPECT_THAT(run(R"({"action":"observe"})"),
                AllOf(HasSubstr("Elements: 200"), EndsWith("to narrow.]")));
  });
}

TEST_F(Panel, ReportsAPolicyThatForbidsEval) {
  // The policy stands after the script that on_page puts first, so the load signal is already set
  // up when scripts become forbidden. With the policy first, the wait for the page would fail.
  on_page(R"(<meta http-equiv=Content-Security-Policy content="script-src 'none'"><p>Strict)", [&] {
    EXPECT_THAT(eval("1"), StartsWith("Eval error: "));
    EXPECT_THAT(run(R"({"action":"read"})"), HasSubstr("Strict"));
  });
}

TEST_F(Panel, EndsAWaitingCommandAtTheLimitOnACrashOnClosingAndOnStop) {
  // The stop comes last because a stop source cannot be reset: a page opened after it would work
  // with a token that is already stopped.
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
      // The script never returns, so only the ending can finish the command. Its signal shows that
      // it is running, and the ending must wait for that or it could come before the command.
      auto waiting = std::async([&] { return eval("signal(); for (;;);"); });
      EXPECT_TRUE(app.signals.pop_for(std::chrono::seconds(60), {}));
      ending.first();
      EXPECT_THAT(waiting.get(), HasSubstr(ending.second));
      // The view remains after its process is killed, and the next command must say so at once
      // instead of waiting for a page that cannot answer.
      if (ending.second == std::string_view("Browser page crashed before command completed")) {
        EXPECT_THAT(eval("1"), StartsWith("Eval failed: the page has crashed"));
      }
    });
  }
}

TEST_F(Panel, JudgesEveryAddress) {
  EXPECT_EQ(run(R"({"action":"click"})"), NOT_OPEN);
  EXPECT_THAT(run(R"({"action":"navigate","url":"http://127.1"})"), StartsWith("Blocked: "));
  // The address is accepted, but navigate only asks for a panel through the "open" event checked
  // at the end. Nothing in this test answers that event.
  EXPECT_EQ(run(R"({"action":"navigate","url":"http://A.test"})"),
            "Browser panel did not open in time. Try again.");
  on_page("", [&] {
    for (const auto* url : {"http://x.localhost/", "file:///etc", "velmar-app://localhost/"}) {
      EXPECT_FALSE(app.options.allows_navigation(url)) << url;
    }
    EXPECT_TRUE(app.options.allows_navigation("about:blank"));
    EXPECT_TRUE(app.options.allows_navigation("HTTPS://B.test"));
    // The panel was open until here, and a refused address must close it rather than leave the old
    // page in place.
    EXPECT_THAT(open_browser(app, state, "ftp://a", {}), support::FailsWith("scheme: ftp."));
    EXPECT_FALSE(is_open(state));
  });
  // The allowed https address is reported in its normal form, in lower case and with a slash. The
  // refused ones and about:blank leave no event.
  EXPECT_THAT(app.payloads("browser-event"),
              ElementsAre(R"({"type":"open","url":"http://A.test"})",
                          R"({"type":"navigated","url":"https://b.test/"})"));
}

TEST_F(Panel, LetsOnlyGlobalAddressesThroughAsWrittenAsResolvedAndOnEveryLoad) {
  on_page("", [&] {
    for (std::size_t i = 0; i < std::size(support::ADDRESS_CASES); ++i) {
      const auto& address = support::ADDRESS_CASES[i];
      // Each case is judged as a literal host and again as a name that resolves to it. The check
      // before a load and the view's own callback must agree on both.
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
      // The state asks for this value at each check, so the same open page is judged first without
      // a proxy and then with one.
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

/// A server on loopback that counts the requests that reach it.
struct CountingServer {
  CountingServer() {
    server.Get(".*", [this](const auto& request, auto& response) {
      // Runs on the server's thread; the queue carries the path over to the test.
      paths.push(request.path);
      response.set_content("<!doctype html><title>Public</title><p>Public page", "text/html");
    });
  }
  // Makes listen_after_bind return. The listener, as the last member, is destroyed first and
  // joined, which would wait forever if the server still listened.
  ~CountingServer() { server.stop(); }

  std::string url(std::string_view host) const { return fmt::format("http://{}:{}", host, port); }

  httplib::Server server;
  base::Queue<std::string> paths;
  // The port is bound before the listener below starts, so url() is right from the beginning. Both
  // initializers use `server`, which must stay declared above them.
  int port = server.bind_to_any_port("127.0.0.1");
  std::jthread listener{[this] { server.listen_after_bind(); }};
};

/// A name that the engine itself would find at 127.0.0.1: this machine's own, where the system
/// says so.
std::string renamed_host() {
  std::array<char, 256> name{};
  // One byte is held back because a name that is cut need not end in a zero.
  gethostname(name.data(), name.size() - 1);
  const auto found = base::http::resolve(name.data(), std::chrono::seconds(3), {});
  return found && found->size() == 1 && found->front() == "127.0.0.1" ? name.data()
                                                                      : "rebound.test";
}

/// Here, ".test" names and `renamed` are 127.0.0.1 to the proxy, which may reach the public
/// server's port alone; the panel's own check takes both names for public ones.
class ProxiedPanel : public Panel {
 protected:
  ProxiedPanel() {
    state.proxy_options.resolver = [this](const std::string& host, auto&&...) {
      const bool known = host.ends_with(".test") || host == renamed;
      return base::http::Outcome<base::http::Addresses>(known ? base::http::Addresses{"127.0.0.1"}
                                                              : base::http::Addresses{});
    };
    state.proxy_options.allows = [this](const std::string& address, std::uint16_t port) {
      return address == "127.0.0.1" ? port == public_site.port : !base::is_private_host(address);
    };
  }

  /// The paths that reached `server` within a moment.
  static std::vector<std::string> reached(CountingServer& server) {
    std::vector<std::string> paths;
    // Goes on until half a second passes without a request, so an empty result costs that long.
    // Taking the paths out also means that the next call reports only later requests.
    for (auto path = server.paths.pop_for(std::chrono::milliseconds(500), {}); path;
         path = server.paths.pop_for(std::chrono::milliseconds(500), {})) {
      paths.push_back(*path);
    }
    return paths;
  }

  /// The text of the page that the panel shows, once it shows one at `url` or any, within seconds.
  std::string shown_text(const std::string& url = "") {
    std::string text;
    // Looks up to 100 times with 50 ms between, about five seconds besides the evaluations. The
    // last text is returned even if it never matched, so that a failed check shows what the page
    // held.
    for (int look = 0; look < 100; ++look) {
      text = eval("location.href + ' ' + (document.body ? document.body.innerText : '')");
      if (text.contains("Blocked") && text.contains(url)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
  }

  const std::string renamed = renamed_host();
  CountingServer public_site;
  CountingServer private_site;
};

TEST_F(ProxiedPanel, ReachesNoPrivateAddressByAPagesScriptAPictureOrARenamedHost) {
  const auto hidden = private_site.url("127.0.0.1");
  // The page tries the private server by a picture, a frame and a fetch as it loads. Doubled
  // braces are single ones after formatting.
  on_page(fmt::format("<img src='{0}/picture.png'><iframe src='{0}/frame'></iframe><script>"
                      "fetch('{0}/admin').catch(() => {{}});"
                      "fetch('{1}/fetched').catch(() => {{}});</script>",
                      hidden, public_site.url("public.test")),
          [&] {
            // Shows that the page's script ran and that the proxy lets public requests pass.
            // Without it, silence at the private server would prove nothing.
            EXPECT_THAT(reached(public_site), Contains("/fetched"));
            // Succeeds because the panel takes this name for a public one; the refusal has to come
            // from the proxy, which finds 127.0.0.1.
            EXPECT_THAT(navigate(state, private_site.url(renamed) + "/rebound"),
                        support::Succeeds());
            // The refusal is a page of the panel's own, also where the proxy refused a tunnel,
            // which the engine cannot show by itself.
            EXPECT_THAT(shown_text(), HasSubstr("private IP ranges are not allowed"));
            const auto tunnelled = fmt::format("https://{}:{}/t", renamed, private_site.port);
            EXPECT_THAT(navigate(state, tunnelled), support::Succeeds());
            // The page of the first refusal also says "Blocked", so the wait asks for about:blank
            // to be sure of seeing the second.
            EXPECT_THAT(shown_text("about:blank"),
                        HasSubstr("about:blank Blocked: requests to localhost"));
          });
  EXPECT_THAT(reached(private_site), IsEmpty());
}

/// What the proxy at `proxy` answers to `request`, until it ends the connection.
std::string ask_proxy(const std::string& proxy, const std::string& request) {
  const auto port = base::Url::parse(proxy).value().port;
  const base::File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}};
  if (connect(socket.descriptor(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return "cannot connect";
  }
  const timeval limit{10, 0};
  // A connection that stays open without data ends the loop below after ten seconds. The loop
  // treats a failed read like the end of the stream and keeps what came before.
  setsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_TRUE(socket.write(request));
  std::string answer;
  for (auto piece = socket.read_some(1 << 16); piece && !piece->empty();
       piece = socket.read_some(1 << 16)) {
    answer += *piece;
  }
  return answer;
}

/// The engine asks for https pages by a tunnel, whose host is judged as a page's.
TEST_F(ProxiedPanel, TunnelsOnlyToAddressesThatItJudged) {
  const auto proxy = PanelProxy::start(state.proxy_options).value();
  const auto tunnel = [&](const std::string& host, int port) {
    // The tunnelled request follows the CONNECT in the same write, so the proxy must pass on bytes
    // that arrived early. "Connection: close" ends the stream, so ask_proxy need not wait out its
    // limit.
    return ask_proxy(proxy->url(), fmt::format("CONNECT {}:{} HTTP/1.1\r\nHost: x\r\n\r\n"
                                               "GET /tunnelled HTTP/1.1\r\nHost: x\r\n"
                                               "Connection: close\r\n\r\n",
                                               host, port));
  };
  EXPECT_THAT(tunnel("public.test", public_site.port),
              AllOf(StartsWith("HTTP/1.1 200 Connection Established\r\n\r\nHTTP/1.1 200"),
                    HasSubstr("Public page")));
  EXPECT_THAT(reached(public_site), ElementsAre("/tunnelled"));
  for (const auto& host : {std::string("127.0.0.1"), std::string("public.test"), renamed}) {
    EXPECT_THAT(tunnel(host, private_site.port), StartsWith("HTTP/1.1 403")) << host;
  }
  // A host without an address gives 502, which sets it apart from one that was found and refused.
  EXPECT_THAT(tunnel("unknown.example", public_site.port), StartsWith("HTTP/1.1 502"));
  EXPECT_THAT(reached(private_site), IsEmpty());

  if (getuid() != 0) return;  // Only root may be another account.
  const auto request = fmt::format(
      "CONNECT public.test:{} HTTP/1.1\r\n\r\nGET /other HTTP/1.1\r\n\r\n", public_site.port);
  // Sent, and the connection reset at once: the sender's socket is gone before the proxy asks whose
  // it was.
  const auto blind =
      fmt::format("GET http://public.test:{}/reset HTTP/1.1\r\n\r\n", public_site.port);
  sockaddr_in address{
      AF_INET, htons(base::Url::parse(proxy->url()).value().port), {htonl(INADDR_LOOPBACK)}};
  // The requests and the address are built before this, since the child must not allocate: another
  // thread may have held the allocator's lock at the fork.
  const pid_t other = fork();
  if (other == 0) {
    // Plain system calls alone, in a child of a process with threads.
    alarm(10);
    // The group goes first, because a process that has given up root may no longer change it.
    const bool other_account =
        setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    char answer = 0;
    // One byte of answer counts as being served, so even a refusal in words would fail the test.
    const bool served =
        other_account &&
        connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write(socket, request.data(), request.size()) > 0 && read(socket, &answer, 1) == 1;
    const int reset = ::socket(AF_INET, SOCK_STREAM, 0);
    const linger at_once{1, 0};
    if (connect(reset, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write(reset, blind.data(), blind.size()) > 0) {
      setsockopt(reset, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    }
    close(reset);
    // Leaves without the exit handlers and destructors that the child has copied from the test
    // program.
    _exit(served ? 1 : 0);
  }
  int status = 0;
  waitpid(other, &status, 0);
  // Also fails if the alarm killed the child, as the status then holds a signal.
  EXPECT_EQ(status, 0) << "another account was served";
  EXPECT_THAT(reached(public_site), IsEmpty());
}

}  // namespace
}  // namespace velmar_desktop::browser
