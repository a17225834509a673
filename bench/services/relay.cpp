/// What the local services add to the wait for the scripted model's first token, and what of it is
/// the lookup of each connection's peer in the kernel's table of sockets.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/http.h"
#include "base/peer.h"
#include "base/process.h"
#include "base/text.h"
#include "bench/support/measure.h"
#include "platform/locations.h"
#include "support/scripted_model/scripted_model.h"

namespace {

constexpr int RUNS = 101;
constexpr double MAX_ADDED_MS = 5;
constexpr double MAX_LOOKUP_SHARE = 1.1;
constexpr const char* EMAIL = "bench@example.test";

/// The services' certificate, which their requests trust alone.
std::string services_certificate;

// Reads byte by byte so that nothing after the newline is taken from the pipe: the next call finds
// the next line whole. The newline is dropped, and the end of the input ends the line too.
std::string read_line(const base::File& file) {
  std::string line;
  for (auto c = file.read(1).value(); !c.empty() && c != "\n"; c = file.read(1).value()) line += c;
  return line;
}

// Serves both the model and the services: only an https URL gets the services' certificate to
// trust. A request that cannot be sent throws through value().
base::http::Response post(const std::string& url, std::string_view body,
                          base::http::Headers headers = {}) {
  headers.emplace_back("content-type", "application/json");
  base::http::Request request{"POST", url, std::move(headers), body};
  if (url.starts_with("https:")) request.trusted_certificates = services_certificate;
  return base::http::send(request, {}).value();
}

// Signs in with a one-time code. The first request makes the services print a line whose last word
// is the code, so the terminal must be read after it and before the second request, which trades
// the code for the access token.
std::string sign_in(const std::string& url, const base::File& terminal) {
  post(url + "/auth/v1/otp", base::dump(Json{{"email", EMAIL}, {"create_user", true}}));
  const auto line = read_line(terminal);
  const auto body = base::dump(Json{{"email", EMAIL}, {"token", base::split(line, " ").back()}});
  const auto session = post(url + "/auth/v1/verify", body).read_all().value();
  return base::string_or(base::parse_json(session).value(), "access_token");
}

/// A request with `count` messages of a kilobyte each.
std::string chat_of(int count) {
  auto messages = Json::array();
  for (int i = 0; i < count; ++i) {
    const Json block{{"type", "text"}, {"text", std::string(1000, 'a')}};
    // Roles alternate from the user's, so an odd count ends with a message of the user's, as a
    // request for a reply should.
    messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", Json::array({block})}});
  }
  return base::dump(Json{{"messages", messages}, {"max_tokens", 16000}});
}

// Median time from sending the request to the first piece of text in the streamed reply. The token
// and headers go along whatever the URL, so direct and relayed requests have the same form.
double first_token_ms(const std::string& url, const std::string& chat, const std::string& token) {
  // The replies are read to their end afterwards, outside the timing.
  std::vector<base::http::Response> replies;
  const double median = bench::median_ms(RUNS, [&] {
    // Kept in the vector, the reply stays open after its timing; the message ids are new for every
    // request.
    auto& reply = replies.emplace_back(post(url, chat,
                                            {{"authorization", "Bearer " + token},
                                             {"x-conversation-id", "c"},
                                             {"x-user-message-id", base::uuid_v4()},
                                             {"x-assistant-message-id", base::uuid_v4()}}));
    // The text adds up over the chunks, since the marker may be split between two of them. An
    // empty chunk means that the reply ended without it.
    for (std::string text; !text.contains("text_delta");) {
      const auto chunk = reply.read_chunk().value();
      if (chunk.empty()) throw std::runtime_error("No token came: " + text);
      text += chunk;
    }
  });
  for (auto& reply : replies) reply.read_all().value();
  return median;
}

/// What the services' lookup of one connection's peer takes, on a loopback connection of this
/// process.
double peer_lookup_ms() {
  const base::File listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel choose a free one. getsockname then writes the chosen port back into
  // `local`, which is the address the client connects to.
  sockaddr_in local{AF_INET, 0, {htonl(INADDR_LOOPBACK)}};
  socklen_t size = sizeof local;
  auto* generic = reinterpret_cast<sockaddr*>(&local);
  const base::File client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The order matters, and the first failure skips the rest. One thread is enough for both ends,
  // because the kernel completes the connection into the listener's queue before accept4 takes it.
  if (bind(listener.descriptor(), generic, size) != 0 || listen(listener.descriptor(), 1) != 0 ||
      getsockname(listener.descriptor(), generic, &size) != 0 ||
      connect(client.descriptor(), generic, size) != 0) {
    throw std::runtime_error("Cannot connect on loopback");
  }
  sockaddr_in peer{};
  // getsockname wrote a length into `size`, and accept4 reads it as the room it has, so it is set
  // afresh.
  size = sizeof peer;
  const base::File accepted(
      accept4(listener.descriptor(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
  // Both ends belong to this process, so the lookup must name its own user. Without this check a
  // lookup that finds nothing could be timed as if it worked.
  if (base::peer_account(accepted.descriptor()) != geteuid()) {
    throw std::runtime_error("The kernel's table of sockets does not tell the peer");
  }
  return bench::median_ms(RUNS, [&] { (void)base::peer_account(accepted.descriptor()); });
}

}  // namespace

int main() {
  support::ScriptedModel model;
  model.reply({.repeat = true, .text = "Hello"});
  const auto data = base::TempDir::create("velmar-bench").value();
  // The services' standard output goes into this pipe, from which first their URL and later the
  // sign-in code are read.
  const auto terminal = base::Pipe::create().value();
  const base::Command command{
      .args = {velmar_desktop::platform::program_dir() / "velmar-services", "--port", "0"},
      .env = {{"XDG_DATA_HOME", data.path()},
              {"VELMAR_MODEL_URL", model.url()},
              {"VELMAR_MODEL_KEY", std::nullopt},
              {"VELMAR_MODEL", "scripted"}}};
  const auto services =
      base::Child::spawn(command, STDIN_FILENO, terminal.writer.descriptor(), STDERR_FILENO)
          .value();
  // Waits until the services have printed their URL, as port 0 leaves the port to be learnt from
  // them. Only then is their certificate read, and every https request needs it.
  const auto url = read_line(terminal.reader);
  services_certificate =
      base::read_file(data.path() / "velmar-services/tls-certificate.pem").value();
  const auto token = sign_in(url, terminal.reader);
  const double lookup = peer_lookup_ms();

  // Each message holds 1000 characters of text, so the number of messages is also the size in kB.
  for (const int kilobytes : {1, 101, 401}) {
    const auto chat = chat_of(kilobytes);
    const double direct = first_token_ms(model.url() + "/v1/messages", chat, token);
    const double relayed = first_token_ms(url + "/api/chat", chat, token);
    const auto name =
        fmt::format("added to the first token of {} kB ({:.2f} ms direct)", kilobytes, direct);
    bench::report_bound({name, relayed - direct}, MAX_ADDED_MS);
    // Compares the added time with what would be left without the lookup. With 2.2 ms added and a
    // lookup of 0.2 ms, that is 2.2 / 2.0 = 1.1, so the lookup may take up to an eleventh of what
    // is added.
    bench::report_ratio({"with the lookup of the peer", relayed - direct},
                        {"without it", relayed - direct - lookup}, MAX_LOOKUP_SHARE);
  }
}
