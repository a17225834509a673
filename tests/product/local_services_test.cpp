/*
 * Tests the local services as a separate process, with a scripted model behind them and the core
 * in front. Services starts the real program and reads its address and sign-in codes from what it
 * prints; the two squatters take over its port and record what reaches them. The core looks for
 * the services' certificate in their data folder, so the tests give both the same one. They cover
 * whom the core talks to, how long it waits for a slow model, and what is stored of an answer that
 * was cut or stopped.
 */
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "agent/llm.h"
#include "base/guarded.h"
#include "base/http.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/locations.h"
#include "support/driver.h"
#include "support/local_core.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"

namespace velmar_desktop {
namespace {

using namespace support;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

constexpr const char* TOKEN_MARK = "the-users-token";

/// The real services in `data`, on `port`, relaying to `model`.
class Services {
 public:
  // The members are set up in the order of their declaration, and that order matters: the pipe has
  // to exist before the child that writes to it, and the address is the first line that the child
  // prints. The certificate is read after that line, by when it must be on the disk. Port 0 lets
  // the system choose a free one, which port() then tells.
  Services(const fs::path& data, int port, const ScriptedModel& model)
      : child_(base::Child::spawn({.args = {platform::program_dir() / "velmar-services", "--port",
                                            std::to_string(port)},
                                   .env = {{"XDG_DATA_HOME", data},
                                           {"VELMAR_MODEL_URL", model.url()},
                                           {"VELMAR_MODEL_KEY", std::nullopt},
                                           {"VELMAR_MODEL", "scripted"}}},
                                  STDIN_FILENO, terminal_.writer.descriptor(), STDERR_FILENO)
                   .value()),
        url_(read_line()),
        certificate_(base::read_file(data / "velmar-services/tls-certificate.pem").value_or("")) {}

  ~Services() { stop(); }

  void stop() {
    // A second call must do nothing: once the child is reaped, its process number may belong to
    // another process.
    if (stopped_) return;
    child_.signal_group(SIGTERM);
    child_.reap();
    stopped_ = true;
  }

  const std::string& url() const { return url_; }
  // Taken from the last colon, since the first one follows the scheme: an address that ends in
  // `:4021` gives 4021.
  int port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }

  /// A token of a new user, signed in as the window does it.
  std::string sign_in() {
    const std::string email = "owner@example.test";
    post("/auth/v1/otp", {{"email", email}, {"create_user", true}});
    // The code is the last word of the next line that the services print. Lines are read strictly
    // in turn, so another line printed before this one would be taken for it.
    const auto line = read_line();
    const auto code = base::split(line, " ").back();
    const auto session = post("/auth/v1/verify", {{"email", email}, {"token", code}});
    return base::string_or(session, "access_token");
  }

  /// The rows that a GET of `path` reads back, as the window reads them.
  Json rows(const std::string& path, const std::string& token) {
    return ask("GET", path, "", {{"authorization", "Bearer " + token}});
  }

 private:
  std::string read_line() {
    std::string line;
    // One byte at a time, so that nothing past the line break is taken from the pipe and lost to
    // the next call.
    for (auto c = terminal_.reader.read(1).value(); !c.empty() && c != "\n";
         c = terminal_.reader.read(1).value()) {
      line += c;
    }
    return line;
  }

  Json post(const std::string& path, const Json& body) {
    return ask("POST", path, base::dump(body), {{"content-type", "application/json"}});
  }

  Json ask(std::string method, const std::string& path, const std::string& body,
           base::http::Headers headers) {
    base::http::Request request{.method = std::move(method),
                                .url = url_ + path,
                                .headers = std::move(headers),
                                .body = body,
                                .trusted_certificates = certificate_};
    auto response = base::http::send(request, {});
    // A failed request looks like an empty answer: sign_in() then gives an empty token, and rows()
    // an object without rows.
    if (!response) return Json::object();
    return base::parse_json(response->read_all().value_or("")).value_or(Json::object());
  }

  base::Pipe terminal_ = base::Pipe::create().value();
  base::Child child_;
  std::string url_;
  std::string certificate_;
  bool stopped_ = false;
};

/// Another account's program on the services' port, which keeps every byte that reaches it.
class Squatter {
 public:
  virtual ~Squatter() = default;
  virtual std::string received() = 0;
};

/// Speaks plain HTTP, whatever it is sent.
class PlainSquatter : public Squatter {
 public:
  explicit PlainSquatter(int port) {
    const int on = 1;
    // The services have just left this port, and connections of theirs that are still closing
    // could otherwise make bind() fail.
    setsockopt(socket_.descriptor(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}};
    EXPECT_EQ(bind(socket_.descriptor(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(socket_.descriptor(), 16), 0);
    thread_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
  }
  ~PlainSquatter() override {
    // The stop is requested first; shutdown() then wakes the thread from accept(), which fails and
    // ends the loop. Without it the thread could stay blocked there, and joining it would hang.
    thread_.request_stop();
    shutdown(socket_.descriptor(), SHUT_RDWR);
  }

  std::string received() override { return *received_.lock(); }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const base::File client(accept(socket_.descriptor(), nullptr, nullptr));
      if (client.descriptor() < 0) return;
      std::array<char, 4096> bytes{};
      const auto count = recv(client.descriptor(), bytes.data(), bytes.size(), 0);
      if (count > 0) *received_.lock() += std::string_view(bytes.data(), count);
      const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
      // A client that gives up early may have closed the connection; MSG_NOSIGNAL turns the
      // SIGPIPE, which would end the test program, into a plain error.
      send(client.descriptor(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  base::File socket_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  base::Guarded<std::string> received_;
  // The last member, so it is joined before the socket and the text that it uses are destroyed.
  std::jthread thread_;
};

/// Speaks TLS with a certificate of its own that names 127.0.0.1, as any program may make one.
class TlsSquatter : public Squatter {
 public:
  // The certificate names the address that the core connects to, so a check of the name alone
  // would accept it. `-nodes` leaves the key unencrypted, so that the server can load it without a
  // password.
  explicit TlsSquatter(int port) {
    const auto key = folder_.path() / "key.pem";
    const auto certificate = folder_.path() / "certificate.pem";
    EXPECT_THAT(base::run_process(
                    {.args = {"openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-days",
                              "1", "-subj", "/CN=Velmar local services", "-addext",
                              "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate}},
                    {}),
                Succeeds());
    server_ = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    // Runs only for a request that came through a finished TLS handshake, so a client that rejects
    // the certificate leaves `received_` empty. Unhandled passes the request on to the routes, of
    // which there are none.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      auto all = received_.lock();
      *all += request.method + " " + request.path + "\n" + request.body;
      for (const auto& [name, value] : request.headers) *all += name + ": " + value + "\n";
      return httplib::Server::HandlerResponse::Unhandled;
    });
    EXPECT_TRUE(server_->bind_to_port("127.0.0.1", port));
    thread_ = std::jthread([this] { server_->listen_after_bind(); });
    // stop() has an effect only on a running server; a destructor that came earlier would leave
    // the thread listening and wait for it without end.
    eventually([&] { return server_->is_running(); });
  }
  ~TlsSquatter() override { server_->stop(); }

  std::string received() override { return *received_.lock(); }

 private:
  base::TempDir folder_ = base::TempDir::create("velmar-squatter").value();
  std::unique_ptr<httplib::SSLServer> server_;
  base::Guarded<std::string> received_;
  std::jthread thread_;
};

Json chat_request(const TempWorkspace& ws, std::string_view id) {
  return {{"sessionId", "s"},       {"message", "Summarise the folder"},
          {"conversationId", "c"},  {"userMessageId", id},
          {"workspace", ws.root()}, {"attachments", Json::array()},
          {"debug", false},         {"history", Json::array()},
          {"readOnly", false}};
}

/// The texts of the run's ending events, once there is one.
std::string ending_of(Driver& driver) {
  std::string ending;
  eventually([&] {
    for (const auto& event : driver.events("agent-event")) {
      const auto type = base::string_or(event, "type");
      if (type == "done" || type == "error") ending += base::dump(event);
    }
    return !ending.empty();
  });
  return ending;
}

TEST(LocalServices, AListenerWithoutTheirKeyGetsNoTokenAndTheRealOnesServeOnceThePortIsFree) {
  const TempWorkspace ws;
  const auto data = ws.outside() / "data";
  ScriptedModel model;
  model.reply({.repeat = true, .text = "Two files."});
  // Their first start makes their key pair; then they end, and leave the port to another.
  const int port = Services(data, 0, model).port();
  const auto url = fmt::format("https://127.0.0.1:{}", port);

  // Functions, not objects, since both squatters want the same port: the second can start only
  // after the first is gone.
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<Squatter>()>>> squatters =
      {{"plain HTTP", [&] { return std::make_unique<PlainSquatter>(port); }},
       {"TLS with a certificate of its own", [&] { return std::make_unique<TlsSquatter>(port); }}};
  for (const auto& [name, start] : squatters) {
    SCOPED_TRACE(name);
    const auto squatter = start();
    Driver driver({.args = {platform::program_dir() / "velmar-drive"},
                   .env = {{"VELMAR_BACKEND_URL", url}, {"XDG_DATA_HOME", data}}});
    ASSERT_THAT(driver.command("set_auth_token", {{"jwt", TOKEN_MARK}}), Succeeds());
    ASSERT_THAT(driver.command("chat_send", chat_request(ws, "u1")), Succeeds());

    EXPECT_THAT(ending_of(driver), HasSubstr("cannot prove that it is them"));
    // The token, the message and the request's path are looked for separately, so a request that
    // leaves without its token fails the test too.
    EXPECT_THAT(squatter->received(), Not(HasSubstr(TOKEN_MARK)));
    EXPECT_THAT(squatter->received(), Not(HasSubstr("Summarise")));
    EXPECT_THAT(squatter->received(), Not(HasSubstr("/api/")));
    EXPECT_EQ(driver.finish(), 0);
  }

  // Started on the old data folder, so they have the key pair of their first start, and on the
  // port that the squatters have left.
  Services services(data, port, model);
  Driver driver({.args = {platform::program_dir() / "velmar-drive"},
                 .env = {{"VELMAR_BACKEND_URL", url}, {"XDG_DATA_HOME", data}}});
  ASSERT_THAT(driver.command("set_auth_token", {{"jwt", services.sign_in()}}), Succeeds());
  ASSERT_THAT(driver.command("chat_send", chat_request(ws, "u2")), Succeeds());
  EXPECT_THAT(ending_of(driver), HasSubstr(R"("type":"done")"));
  EXPECT_THAT(base::dump(driver.events("agent-event")), HasSubstr("Two files."));
}

TEST(LocalServices, NothingGoesToTheirAddressBeforeTheyHaveMadeTheirCertificate) {
  const TempWorkspace ws;
  const auto data = ws.outside() / "empty";
  Driver driver({.args = {platform::program_dir() / "velmar-drive"},
                 .env = {{"VELMAR_BACKEND_URL", "https://127.0.0.1:9"}, {"XDG_DATA_HOME", data}}});
  ASSERT_THAT(driver.command("set_auth_token", {{"jwt", TOKEN_MARK}}), Succeeds());
  ASSERT_THAT(driver.command("chat_send", chat_request(ws, "u1")), Succeeds());
  EXPECT_THAT(ending_of(driver), HasSubstr("have not started yet"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(LocalServices, AModelServerThatReadsALongPromptIsHeardAndNotAskedAgain) {
  TestClock clock;
  ScriptedModel model;
  // A line that starts with a colon is a comment in an event stream. At 100 ms each, 25 of them
  // take about 2.5 s, well over the silence limit of 1 s, before the first real event comes.
  std::string reading;
  for (int i = 0; i < 25; ++i) reading += ":\n\n";
  model.reply({.body = reading + body_of({.text = "Read it all."}), .pace_ms = 100});
  // The client runs inside the test here, so the services use this process's own data folder,
  // where it finds their certificate.
  Services services(*platform::data_home(), 0, model);
  RecordingApp app;
  const Json question = {{"role", "user"}, {"content", "Summarise the folder"}};

  const auto reply = agent::llm::stream(
      {services.url(), services.sign_in()},
      {.session_id = "s", .messages = {&question, 1}, .silence_limit = 1s}, app, {});
  ASSERT_THAT(reply, Succeeds());
  EXPECT_THAT(reply->text_blocks, testing::ElementsAre("Read it all."));
  EXPECT_EQ(reply->retries, 0);
  EXPECT_THAT(model.requests("/v1/messages"), testing::SizeIs(1));
  EXPECT_THAT(app.payloads("agent-event"), testing::Each(Not(HasSubstr("ping"))));
}

/// An answer that begins with `text` and goes on, a letter at a time, for as long as it is read.
std::string still_writing(const std::string& text) {
  auto body = body_of({.text = text});
  const Json letter = {{"type", "content_block_delta"},
                       {"index", 0},
                       {"delta", {{"type", "text_delta"}, {"text", "y"}}}};
  std::string more;
  for (int i = 0; i < 1000; ++i) {
    more += "event: content_block_delta\ndata: " + base::dump(letter) + "\n\n";
  }
  // Put in before the block ends, as a delta belongs to a block that is still open. find() has to
  // succeed, since insert() throws at npos.
  body.insert(body.find("event: content_block_stop"), more);
  return body;
}

TEST(LocalServices, TheStoredAnswerOfACallThatItsTimeCutSaysSoAndOneThatTheUserStoppedDoesNot) {
  const TempWorkspace ws;
  ScriptedModel model;
  Services services(*platform::data_home(), 0, model);
  const auto token = services.sign_in();
  const std::string begun(300, 'x');
  const struct {
    std::string conversation;
    bool cut;
  } cases[] = {{"cut", true}, {"stopped", false}};
  for (const auto& [conversation, cut] : cases) {
    SCOPED_TRACE(conversation);
    LocalCore core(services.url());
    ASSERT_THAT(core.command("set_auth_token", {{"jwt", token}}), Succeeds());
    // The 1,000 added letters at 20 ms each last some 20 s, so the answer is still being written
    // when it is cut or stopped.
    model.reply({.body = still_writing(begun), .pace_ms = 20});
    auto request = chat_request(ws, conversation + "-question");
    request["conversationId"] = conversation;
    ASSERT_THAT(core.command("chat_send", request), Succeeds());
    const auto streamed = [&] {
      std::string text;
      for (const auto& event : core.agent_events("text_delta")) {
        text += base::string_or(event, "text");
      }
      return text;
    };
    ASSERT_TRUE(eventually([&] { return streamed().size() >= begun.size(); }));
    if (cut) {
      // Moves the test's clock by the whole limit, so no ten minutes have to pass.
      core.clock.advance(agent::llm::REQUEST_LIMIT);
    } else {
      ASSERT_THAT(core.command("chat_stop", {{"sessionId", "s"}}), Succeeds());
    }
    ASSERT_TRUE(eventually([&] { return !core.agent_events("done").empty(); }));

    const auto stored = [&] {
      const auto rows = services.rows(
          "/rest/v1/messages?select=content&role=eq.assistant&conversation_id=eq." + conversation,
          token);
      // Anything but exactly one row counts as nothing stored, so a second copy of the answer
      // would fail the test as well.
      return rows.size() == 1 ? base::string_or(rows[0], "content") : "";
    };
    if (cut) {
      EXPECT_THAT(streamed(), testing::EndsWith("\n\n[This answer was cut off: one call of the "
                                                "model may take at most 10 minutes.]"));
      EXPECT_TRUE(eventually([&] { return stored() == streamed(); })) << stored();
    } else {
      ASSERT_TRUE(eventually([&] { return !stored().empty(); }));
      EXPECT_THAT(stored(), testing::StartsWith(begun));
      // The answer itself holds only the letters x and y, so a bracket could come only from a
      // notice.
      EXPECT_THAT(stored(), Not(HasSubstr("[")));
    }
  }
}

}  // namespace
}  // namespace velmar_desktop
