/*
 * Runs the page extraction tool against real HTTP servers on loopback while it believes it is
 * talking to public hosts. A resolver given to the tool invents the addresses that its checks see,
 * and a connector then points the approved request at the local server. Most tests set the page
 * with `serve` or `answer`, call `run` and compare the text; `hits` tells how many requests got
 * through the checks. The TLS test has a server of its own, with a certificate made on the spot.
 */
#include <httplib.h>

#include "base/process.h"
#include "base/queue.h"
#include "base/text.h"
#include "support/address_cases.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/test_clock.h"
#include "tools/web/structured.h"
#include "tools/web/web_extract.h"

namespace velmar_desktop::tools::web_extract {
namespace {

using namespace testing;
using support::json;

// Joins `count` copies of the pattern, each with "#" replaced by its number from 1: "$#00" gives
// "$100", "$200" and so on. A pattern without "#" is simply repeated.
std::string repeated(std::string_view pattern, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += base::replace_all(pattern, "#", std::to_string(i));
  return text;
}

/// Every name but "rebound.test" has a public address, and every connection leads to `server`.
class Extract : public Test {
 protected:
  // The listener thread is already starting when this body runs, so the handler is added first and
  // the wait for the server comes last.
  Extract() {
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      ++hits;
      // A "to" parameter wins over the path, so a test can redirect from any path to any target.
      if (request.has_param("to")) return response.set_redirect(request.get_param_value("to"));
      // The target is relative and resolves to "/loop" again, so the redirects have no end.
      if (request.path == "/loop") return response.set_redirect("loop");
      // Handlers run on the server's threads, and a test may assign a new `answer` while an old
      // one is still running. The copy keeps the running function alive.
      const auto current = answer;
      current(response);
    });
    support::eventually([&] { return server.is_running(); });
  }
  // The listener's function takes no stop token, so without this call the join in the thread's
  // destructor would wait forever.
  ~Extract() override { server.stop(); }

  void serve(std::string body, std::string type = "text/html") {
    // Captures by value, since the answer is used after this function has returned.
    answer = [=](httplib::Response& response) { response.set_content(body, type); };
  }

  std::string url(std::string_view path = "/", std::string_view host = "shop.test") const {
    return fmt::format("http://{}:{}{}", host, port, path);
  }

  ToolResult run(Json input = Json::object()) {
    const auto resolver = [](const std::string& host, auto...) {
      // "rebound.test" has one public and one loopback address, so a check that looked only at the
      // first would let it through.
      return base::http::Addresses{"8.8.8.8", host == "rebound.test" ? "::1" : "2606:4700::1111"};
    };
    const auto connector = [](base::http::Request request, std::stop_token token) {
      // Replaces the address only after the tool has made its checks; the URL and its host name
      // stay as they were.
      request.addresses = {"127.0.0.1"};
      return base::http::send(request, std::move(token));
    };
    // Adds the default address only if the test gave none, because `emplace` leaves an existing
    // key alone.
    input.emplace("url", url());
    return WebExtract({resolver, connector}).execute(input, {.cancel_token = stop.get_token()});
  }

  support::TestClock clock;
  std::stop_source stop;
  std::atomic<int> hits = 0;
  std::function<void(httplib::Response&)> answer;
  httplib::Server server;
  // Members are initialised in the order of declaration: the port is bound before the listener
  // starts, and the listener comes last so that it is joined before the server and the answer are
  // destroyed.
  int port = server.bind_to_any_port("127.0.0.1");
  std::jthread listener{[this] { server.listen_after_bind(); }};
};

TEST_F(Extract, ReadsAnArticleThroughARedirectAndALegacyCharset) {
  const std::string filler(100, 'x');
  // Each piece tests one choice. The og:title wins over the title, and the empty date gives way to
  // the JSON-LD one. The short article loses to main, and the menu, script, advertisement, hidden
  // paragraph and lone link are dropped. The byte 0x80 must become a euro sign, as in
  // windows-1252, although the header says iso-8859-1.
  serve(
      "<title>B</title><meta property=og:title content=A><meta name=date content=''>"
      "<script type=application/ld+json>{\"@graph\":[{\"author\":[{\"name\":\"Ann\"},\"Bo\"],"
      "\"datePublished\":\"2024-03-05T10:00:00Z\"}]}</script><article>short</article><main>"
      "<nav>menu</nav><h1>Caf\xE9</h1><p class=lead>12<br>34\xA0\x80<script>x()</script></p>"
      "<div class=top_ad>buy</div><p style='DISPLAY: NONE'>no</p><a>tiny</a><ul><li>one</ul>"
      "<blockquote>a<br>b</blockquote><pre>c</pre><p>" +
          filler,
      "TEXT/HTML; charset=\"iso-8859-1\"");
  // The redirect leads to "/story", yet the reply names the address that was asked for, without
  // its leading space.
  const auto address = url("/a/b?to=../story");
  EXPECT_EQ(run({{"url", " " + address}}).content,
            "# A\nAuthor: Ann, Bo\nPublished: 2024-03-05\nURL: " + address +
                "\n\n# Café\n\n12\n34 €\n\n- one\n> a\n> b\n\n```\nc\n```\n\n" + filler);
  // A budget of zero leaves no text, not even the title, but the mark of truncation remains.
  EXPECT_EQ(run({{"max_tokens", 0}}).content, "\n\n[truncated]");
}

TEST_F(Extract, KeepsTheFiguresAndTheShapeOfTables) {
  // The one-cell table is left out and takes no number. The other has a header of two cells over a
  // row of three, so the header is padded, and the "|" in a cell is escaped. A date in no known
  // form is kept as written.
  serve(
      "<meta name=date content='Tuesday, 5 March'><p>Text</p><table><tr><td>alone</table>"
      "<table><tr><th>Year<th>a|b<tr><th>2024<td>1 <br> 2<td>3</table>");
  const auto head = "Published: Tuesday, 5 March\nURL: " + url() + "\n\n";
  const auto* table =
      "### Table 1\n\n| Year | a\\|b |  |\n| --- | --- | --- |\n| 2024 | 1 2 | 3 |\n\n\n";
  EXPECT_EQ(run({{"mode", "tables"}}).content, head + table);
  EXPECT_EQ(run({{"mode", "all"}}).content, head + "Text\n\n---\n\n## Tables\n\n" + table);
}

TEST_F(Extract, LearnsAListingAndForgetsItWhenThePageChanges) {
  const Json structured = {{"mode", "structured"}};
  // Six cards of the same shape are enough to be found as a listing without a hint. Their links
  // are relative and must come back absolute.
  serve("<main>" + repeated("<div class=card><h3>Oak desk number #</h3><a href=/item/#>See more</a>"
                            "<span class=price>$#00</span></div>",
                            6));
  EXPECT_THAT(run(structured).content,
              AllOf(HasSubstr("(Listing, AutoDetect)\nItems: 6"), HasSubstr(url("/item/6"))));
  // A plain read now mentions the template that the structured read before it left behind.
  EXPECT_THAT(run().content, HasSubstr("[Structured template available"));

  // The same address now shows a list of terms, which the stored listing does not fit, so the page
  // is analysed afresh as a detail.
  serve("<dl><dt>Wood<dd>Oak<dt>Width<dd>Wide<dt>Colour<dd>Brown</dl>");
  EXPECT_THAT(run(structured).content, AllOf(HasSubstr("(Detail, "), HasSubstr("**: Oak\n")));
  // With nothing structured left, the reply falls back to plain text, and the next read mentions
  // no template.
  serve("<p>Sold out");
  EXPECT_EQ(run(structured).content, "URL: " + url() + "\n\nSold out");
  EXPECT_THAT(run().content, Not(HasSubstr("template")));
  // The empty part, the number and the long slug each become "_id"; the last slash and the query
  // are dropped.
  EXPECT_EQ(derive_url_pattern(*base::Url::parse("http://a/x//12/aaaaaaaaaa-bbbbbbbbbb/é/?1")),
            "x/_id/_id/_id/%C3%A9");
}

TEST_F(Extract, TakesTheRecordsThatAPageStatesAboutItself) {
  // A block nested past any reader's depth is passed over, and the page still has its records.
  const auto products =
      repeated(R"({"@type":"Product","name":"Desk #","offers":{"price":#00}},)", 3);
  // The graph also holds an Organization, which must not count as a fourth item beside the three
  // products.
  serve("<script type=application/ld+json>" + std::string(400'000, '[') +
        "</script><script type=application/ld+json>{\"@graph\":[" + products +
        R"({"@id":"x","@type":"Organization"}]}</script><p>Desks</p>)");
  // Its template holds no selectors, so the second visit sets it aside and reads the data again.
  for (int visit = 1; visit <= 2; ++visit) {
    EXPECT_THAT(run({{"mode", "structured"}, {"extract_hint", "price"}}).content,
                AllOf(HasSubstr("Extraction: jsonld_auto (Listing, JsonLd)\nItems: 3, "),
                      HasSubstr("| name | offers.price |\n"), HasSubstr("| Desk 3 | 300 |\n")))
        << visit;
  }
  // The second visit leaves two files: the template that it set aside and the one written anew.
  const auto site = fs::path(getenv("HOME")) / ".velmar/templates/web/shop.test";
  EXPECT_THAT(base::list_dir(site),
              support::Yields(UnorderedElementsAre(Property(&fs::path::extension, ".json"),
                                                   Property(&fs::path::extension, ".bak"))));
}

TEST_F(Extract, AsksForATemplateAndKeepsTheModelsAnswer) {
  serve("<p><b>x|y</b>");
  const Json hinted = {{"mode", "structured"}, {"extract_hint", "name"}, {"max_tokens", 50}};
  auto answered = hinted;
  // The selector "p[" is malformed, so the override is refused and the reply asks for a template
  // again. The prompt arrives whole, to its closing fence, although "max_tokens" is only 50. The
  // attribute is the text "null", which the accepted override below treats as no attribute.
  answered["template_override"] =
      json(R"({"container_selector":"p[", "fields":{"name":{"selector":"b","attribute":"null"}}})");
  EXPECT_THAT(run(answered).content,
              AllOf(HasSubstr("Sample 1: x|y\n\n## Instructions"), EndsWith("}\n```\n")));

  answered["template_override"]["container_selector"] = "p";
  const auto records = "URL: " + url() +
                       "\nExtraction: llm_shop.test_index (Listing, Llm)\nItems: 1, Fields: 1\n\n"
                       "| name |\n| --- |\n| x\\|y |\n";
  EXPECT_EQ(run(answered).content, records);
  // This call carries no override, so equal records show that the accepted template was stored and
  // used.
  EXPECT_EQ(run(hinted).content, records);
}

TEST_F(Extract, ReachesNothingPrivate) {
  const std::string blocked = "Blocked: localhost and private IPs not allowed";
  const std::string failed = "Failed to fetch URL: ";
  // Each case holds an address, its error and the number of requests that reached the server.
  // "127.1" and "0x7f.1" are short forms of 127.0.0.1. A redirect costs one request before its
  // target is refused, and the loop costs 11: the first and ten redirects followed.
  const std::tuple<std::string, std::string, int> cases[] = {
      {url("/", "127.1"), blocked, 0},
      {url("/", "rebound.test"), blocked, 0},
      {url("/?to=" + url("/", "0x7f.1")), failed + blocked, 1},
      {url("/?to=" + url("/", "rebound.test")), failed + blocked, 1},
      {url("/?to=file:///x"), failed + "Unsupported scheme: file. Use http:// or https://", 1},
      {url("/loop"), failed + "too many redirects", 11},
      {"shop.test", "Invalid URL: relative URL without a base", 0},
  };
  for (const auto& [address, error, requests] : cases) {
    EXPECT_THAT(run({{"url", address}}), FieldsAre(error, _, true));
    // Reads the counter and resets it for the next case.
    EXPECT_EQ(hits.exchange(0), requests) << address;
  }
  answer = [](httplib::Response& response) { response.status = 404; };
  EXPECT_EQ(run().content, "HTTP 404 error fetching " + url());
}

TEST_F(Extract, LetsOnlyGlobalAddressesThroughAsWrittenAsResolvedAndAfterARedirect) {
  const std::string blocked = "Blocked: localhost and private IPs not allowed";
  const std::string failed = "Failed to fetch URL: ";
  for (std::size_t i = 0; i < std::size(support::ADDRESS_CASES); ++i) {
    const auto& address = support::ADDRESS_CASES[i];
    const auto name = fmt::format("n{}.test", i);
    const auto resolver = [&](const std::string& host, auto&&...) {
      // Only this case's name gets the address under test; "shop.test", which serves the
      // redirects, stays public.
      return base::http::Addresses{host == name ? address.address() : "8.8.8.8"};
    };
    // Only names lead to the test's server: an address as written is never reached.
    std::atomic<int> literals = 0;
    const auto connector = [&](base::http::Request request,
                               std::stop_token token) -> base::http::Outcome<base::http::Response> {
      // A host written as an address arrives without resolved addresses. It is counted and refused
      // here, so no public address from the table is really contacted.
      if (!request.addresses) {
        ++literals;
        return std::unexpected(base::http::Error{base::http::Error::Kind::Transport, "not here"});
      }
      request.addresses = {"127.0.0.1"};
      return base::http::send(request, std::move(token));
    };
    const auto fetch = [&](const std::string& target) {
      return WebExtract({resolver, connector})
          .execute({{"url", target}}, {.cancel_token = stop.get_token()})
          .content;
    };
    serve("<p>Reached");
    const auto literal = fmt::format("http://{}:{}/", address.host, port);
    const auto redirect = [&](const std::string& to) { return url("/?to=" + to); };
    // The four ways to an address: written in the URL, resolved from a name, and each of these
    // behind a redirect. The numbers are the expected requests at the server and attempts at a
    // literal, with `is_public` counting as 0 or 1. A redirect to a public name makes 1 + 1 = 2
    // requests.
    const std::tuple<std::string, std::string, int, int> cases[] = {
        {literal, address.is_public ? failed + "not here" : blocked, 0, address.is_public},
        {url("/", name), address.is_public ? "Reached" : blocked, address.is_public, 0},
        {redirect(literal), failed + (address.is_public ? "not here" : blocked), 1,
         address.is_public},
        {redirect(url("/", name)), address.is_public ? "Reached" : failed + blocked,
         1 + address.is_public, 0},
    };
    for (const auto& [target, answer, requests, literal_requests] : cases) {
      EXPECT_THAT(fetch(target), EndsWith(answer)) << target;
      EXPECT_EQ(hits.exchange(0), requests) << target;
      EXPECT_EQ(literals.exchange(0), literal_requests) << target;
    }
  }
}

TEST_F(Extract, EndsOnPagesThatAreEndlessOrBuiltToHurt) {
  for (const std::string type : {"text/html", "text/plain"}) {
    // The provider writes on each call and never reports the end, so the body goes on until the
    // reader stops. The euro sign takes three bytes, and the match on its end shows that the cut
    // does not split a character.
    answer = [=](httplib::Response& response) {
      response.set_chunked_content_provider(
          type, [text = repeated("€", 9000)](std::size_t, httplib::DataSink& sink) {
            return sink.write(text.data(), text.size());
          });
    };
    EXPECT_THAT(run(), FieldsAre(EndsWith("€\n\n[truncated]"), _, false));
  }
  // The first page nests 150 tables around 20,000 elements. The second has one row of 20,000 cells
  // and 20,000 short rows, which would make some 400 million cells if each row were padded to the
  // widest.
  for (const auto& page : {repeated("<table><tr><td>", 150) + repeated("<i>#</i>", 20'000),
                           "<table>" + repeated("<td>", 20'000) + repeated("<tr><td>", 20'000)}) {
    serve(page);
    EXPECT_THAT(run({{"mode", "tables"}}).content, EndsWith("[truncated]"));
  }
  // Nesting this deep is refused with an error, unlike the pages above, which are cut short.
  serve(repeated("<div>", 400'000));
  EXPECT_THAT(run(), FieldsAre(HasSubstr("too complex"), _, true));
}

TEST_F(Extract, GivesUpOnASilentServerAtTheLimitOrOnStop) {
  base::Queue<bool> released;
  // Runs the event on the server's thread once the request has arrived, and then holds the answer
  // back, so the tool is surely waiting when the time passes or the stop comes.
  const auto silent_after = [&](std::function<void()> event) {
    answer = [&, event](httplib::Response&) {
      event();
      released.pop({});
    };
    return run().content;
  };
  // Moves the test clock forward, so the limit is reached without half a minute of real waiting.
  EXPECT_EQ(silent_after([&] { clock.advance(std::chrono::seconds(30)); }),
            "Request timed out after 30s");
  // Lets the first handler go before the second request is made.
  released.push(true);
  // Comes last because a stop source cannot be reset: later runs of this fixture would be
  // cancelled from the start.
  EXPECT_THAT(silent_after([&] { stop.request_stop(); }), HasSubstr(CANCELLED));
  // The handlers hold references to the local queue, so they must be released and the server's
  // threads ended before it goes out of scope.
  released.close();
  server.stop();
  listener.join();
}

/// A server on loopback whose certificate names "shop.test" and is trusted only by its clients.
class SecureSite {
 public:
  SecureSite() {
    const auto key = folder.path() / "key.pem";
    const auto certificate = folder.path() / "certificate.pem";
    // Makes a self-signed certificate, valid for a day, so the same file serves as the server's
    // identity and as the root its clients may trust.
    const auto made = base::run_process(
        {.args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=shop.test",
                  "-addext", "subjectAltName=DNS:shop.test", "-keyout", key, "-out", certificate}},
        {});
    EXPECT_THAT(made, support::Succeeds());
    pem = base::read_file(certificate).value_or("");
    server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    server->Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<title>Sealed</title><p>Sent over TLS", "text/html");
    });
    port = server->bind_to_any_port("127.0.0.1");
    listener = std::jthread([this] { server->listen_after_bind(); });
  }
  // Ends `listen_after_bind`; the listener, declared last, is then joined before the server is
  // freed.
  ~SecureSite() { server->stop(); }

  /// Every name has a public address, and every connection leads here.
  base::http::Network network(bool trusted) const {
    const auto resolver = [](auto&&...) { return base::http::Addresses{"8.8.8.8"}; };
    // Holds a pointer to this object, so the network must not outlive the site. The certificate is
    // added only for a trusting client, and the host name in the request is left for TLS to
    // compare.
    const auto connector = [this, trusted](base::http::Request request, std::stop_token token) {
      request.addresses = {"127.0.0.1"};
      if (trusted) request.trusted_certificates = pem;
      return base::http::send(request, std::move(token));
    };
    return {resolver, connector};
  }

  base::TempDir folder = base::TempDir::create("velmar-tls").value();
  std::string pem;
  // Created in the constructor's body, because the certificate files must exist first.
  std::unique_ptr<httplib::SSLServer> server;
  int port = 0;
  std::jthread listener;
};

TEST(SecureExtract, ReadsAPageOverTlsOnlyFromTheServerThatTheNameCertifies) {
  SecureSite site;
  support::eventually([&] { return site.server->is_running(); });
  const auto read = [&](std::string_view host, bool trusted) {
    const Json input = {{"url", fmt::format("https://{}:{}/", host, site.port)}};
    return WebExtract(site.network(trusted)).execute(input, {}).content;
  };
  // The three reads change one condition at a time: both hold, then the certificate is not
  // trusted, then it is trusted but names another host.
  EXPECT_THAT(read("shop.test", true), EndsWith("\n\nSent over TLS"));
  EXPECT_THAT(read("shop.test", false), StartsWith("Failed to fetch URL: "));
  EXPECT_THAT(read("other.test", true), StartsWith("Failed to fetch URL: "));
}

}  // namespace
}  // namespace velmar_desktop::tools::web_extract
