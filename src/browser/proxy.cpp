#include "browser/proxy.h"

#include <atomic>
#include <map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/files.h"
#include "base/guarded.h"
#include "base/host.h"
#include "base/number.h"
#include "base/peer.h"
#include "base/scope.h"
#include "base/tasks.h"
#include "base/text.h"
#include "base/url.h"

namespace velmar_desktop::browser {
namespace {

constexpr std::size_t MAX_HEAD_BYTES = 64 << 10;
constexpr std::size_t MAX_CONNECTIONS = 128;
constexpr auto HEAD_TIME = std::chrono::seconds(10);
constexpr auto LOOKUP_TIME = std::chrono::seconds(5);
constexpr int CONNECT_MILLIS = 10'000;
/// A tunnel or an answer that carries nothing for so long is ended.
constexpr int SILENCE_MILLIS = 300'000;
constexpr int ACCEPT_MILLIS = 250;
/// Refusals are remembered for so many hosts, the latest.
constexpr std::size_t MAX_REFUSALS = 256;
constexpr const char* PRIVATE =
    "Blocked: requests to localhost and private IP ranges are not allowed.";

bool await(int socket, short events, int millis) {
  pollfd watched{socket, events, 0};
  int count = 0;
  while ((count = poll(&watched, 1, millis)) < 0 && errno == EINTR) {
  }
  return count > 0;
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

/// Whether the connection has been ended already. Its sender's socket, and with it the account
/// that the kernel's table would tell, is then gone, though what it sent may still be read.
bool has_ended(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
         info.tcpi_state == TCP_CLOSE;
}

/// A connection to `address` at `port`, made within a bound of time.
base::File connect_to(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
             inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  } else {
    return base::File();
  }
  base::File socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.descriptor() < 0) return socket;
  const int started = ::connect(socket.descriptor(), reinterpret_cast<sockaddr*>(&storage), size);
  if (started != 0 && errno != EINPROGRESS) return base::File();
  int error = 0;
  socklen_t error_size = sizeof error;
  if (started != 0 &&
      (!await(socket.descriptor(), POLLOUT, CONNECT_MILLIS) ||
       getsockopt(socket.descriptor(), SOL_SOCKET, SO_ERROR, &error, &error_size) != 0 ||
       error != 0)) {
    return base::File();
  }
  // Blocking again: every wait below is bounded by poll.
  fcntl(socket.descriptor(), F_SETFL, 0);
  const int on = 1;
  setsockopt(socket.descriptor(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

/// A request's head as the engine sent it, and what followed it at once.
struct Head {
  std::string method;
  std::string target;
  std::vector<std::string> header_lines;
  std::string rest;
};

std::optional<Head> read_head(int socket) {
  std::string bytes;
  const auto deadline = base::now() + HEAD_TIME;
  std::size_t end = std::string::npos;
  while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - base::now());
    if (bytes.size() > MAX_HEAD_BYTES || left.count() <= 0 ||
        !await(socket, POLLIN, static_cast<int>(left.count()))) {
      return std::nullopt;
    }
    std::array<char, 8192> piece;
    const auto count = recv(socket, piece.data(), piece.size(), 0);
    if (count <= 0) return std::nullopt;
    bytes.append(piece.data(), static_cast<std::size_t>(count));
  }
  auto lines = base::split(std::string_view(bytes).substr(0, end), "\r\n");
  const auto words = base::split(lines.front(), " ");
  if (words.size() != 3 || !words[2].starts_with("HTTP/1.")) return std::nullopt;
  Head head{std::string(words[0]), std::string(words[1]), {}, bytes.substr(end + 4)};
  for (std::size_t i = 1; i < lines.size(); ++i) head.header_lines.emplace_back(lines[i]);
  return head;
}

void answer(int socket, int status, std::string_view reason) {
  const auto page =
      fmt::format("<!doctype html><meta charset=utf-8><title>Blocked</title><p>{}</p>",
                  base::replace_all(base::replace_all(reason, "&", "&amp;"), "<", "&lt;"));
  send_all(socket, fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\n"
                               "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                               base::http::status_text(status), page.size(), page));
}

/// "host:port", as a refusal is remembered.
std::string place_of(const base::Url& url) {
  return fmt::format("{}:{}", url.host, url.port);
}

/// Passes bytes both ways until both ends have finished, or nothing moves for a long while.
void relay(int client, int server) {
  std::array<pollfd, 2> ends{{{client, POLLIN, 0}, {server, POLLIN, 0}}};
  std::array<char, 64 << 10> bytes;
  int open = 2;
  while (open > 0) {
    const int count = poll(ends.data(), ends.size(), SILENCE_MILLIS);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      const int other = i == 0 ? server : client;
      const auto read = recv(ends[i].fd, bytes.data(), bytes.size(), 0);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) {
        shutdown(other, SHUT_WR);
        ends[i].fd = -1;
        --open;
        // Without an answer to wait for, a request that has ended leaves nothing to pass on.
        if (read < 0) return;
        continue;
      }
      if (!send_all(other, {bytes.data(), static_cast<std::size_t>(read)})) return;
    }
  }
}

/// Moves up to `limit` bytes from one socket to the other, until the first ends or nothing comes
/// for a long while.
bool copy(int from, int to, std::size_t limit) {
  std::array<char, 64 << 10> bytes;
  while (limit > 0) {
    if (!await(from, POLLIN, SILENCE_MILLIS)) return false;
    const auto read = recv(from, bytes.data(), std::min(bytes.size(), limit), 0);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return read == 0 && limit == SIZE_MAX;
    if (!send_all(to, {bytes.data(), static_cast<std::size_t>(read)})) return false;
    if (limit != SIZE_MAX) limit -= static_cast<std::size_t>(read);
  }
  return true;
}

/// The length of the request's body; none for a body in chunks, whose end only a reader of chunks
/// would find.
std::optional<std::size_t> body_length(const Head& head) {
  std::size_t length = 0;
  for (const auto& line : head.header_lines) {
    const auto colon = line.find(':');
    const auto name = base::to_ascii_lower(base::trim(line.substr(0, colon)));
    if (name == "transfer-encoding") return std::nullopt;
    if (name == "content-length" && colon != std::string::npos) {
      const auto value = base::parse_u64(base::trim(line.substr(colon + 1)));
      if (!value) return std::nullopt;
      length = *value;
    }
  }
  return length;
}

/// The request's head as it is passed on, for `target`, with its connection closed after it: a
/// connection that the engine kept would take its next request to this host, whatever host that is
/// meant for.
std::string forwarded_head(const Head& head, std::string_view target) {
  auto request = fmt::format("{} {} HTTP/1.1\r\n", head.method, target);
  for (const auto& line : head.header_lines) {
    const auto name = base::to_ascii_lower(base::trim(line.substr(0, line.find(':'))));
    if (base::is_one_of(name,
                        {"connection", "proxy-connection", "proxy-authorization", "keep-alive"})) {
      continue;
    }
    request += line + "\r\n";
  }
  return request + "Connection: close\r\n\r\n";
}

std::string origin_form(const base::Url& url) {
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.query) target += "?" + *url.query;
  return target;
}

}  // namespace

struct PanelProxy::Running {
  ProxyOptions options;
  base::File listener;
  base::Guarded<std::map<std::string, std::string>> refusals;
  std::atomic<std::size_t> connections = 0;
  base::TaskGroup tasks;

  void accept_connections(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (!await(listener.descriptor(), POLLIN, ACCEPT_MILLIS)) continue;
      base::File client(accept4(listener.descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.descriptor() < 0 || connections >= MAX_CONNECTIONS) continue;
      // Another account's programs would reach the web, and the desktop's proxy, as the user; one
      // that sent its request and reset the connection at once is no longer in the table.
      const auto peer = base::peer_account(client.descriptor());
      if (peer ? *peer != geteuid() : has_ended(client.descriptor())) continue;
      ++connections;
      tasks.spawn("panel proxy", [this, client = std::move(client)](std::stop_token ending) {
        const base::OnExit counted([this] { --connections; });
        const auto hang_up = [&] { shutdown(client.descriptor(), SHUT_RDWR); };
        const std::stop_callback on_stop(ending, hang_up);
        serve(client.descriptor(), ending);
      });
    }
  }

  void serve(int client, const std::stop_token& stop) {
    const auto head = read_head(client);
    if (!head) return;
    const bool tunnel = head->method == "CONNECT";
    const auto url =
        base::Url::parse(tunnel ? "https://" + head->target : std::string(head->target));
    if (!url || !url->is_web() || (!tunnel && url->scheme != "http")) {
      return answer(client, 400, "The panel asked for an address that cannot be read.");
    }
    const auto length = tunnel ? std::optional<std::size_t>(0) : body_length(*head);
    if (!length) return answer(client, 411, "A request's body must say its length.");
    auto server = connect_judged(client, *url);
    if (!server) return;
    const auto& [socket, through_upstream] = *server;
    const std::stop_callback hang_up(stop, [&] { shutdown(socket.descriptor(), SHUT_RDWR); });
    if (tunnel) {
      const auto first =
          through_upstream ? fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\n", head->target)
                           : std::string();
      if (!through_upstream && !send_all(client, "HTTP/1.1 200 Connection Established\r\n\r\n")) {
        return;
      }
      if (!send_all(socket.descriptor(), first + head->rest)) return;
      return relay(client, socket.descriptor());
    }
    // One request, and its answer to the end: nothing else that the engine sends goes there.
    const auto sent = std::string_view(head->rest).substr(0, *length);
    const auto request = forwarded_head(*head, through_upstream ? url->text() : origin_form(*url)) +
                         std::string(sent);
    if (!send_all(socket.descriptor(), request) ||
        !copy(client, socket.descriptor(), *length - sent.size())) {
      return;
    }
    copy(socket.descriptor(), client, SIZE_MAX);
  }

  /// A connection to the host at addresses that were judged, or to the desktop's proxy, which then
  /// finds the host. Without one, the client has been told why.
  std::optional<std::pair<base::File, bool>> connect_judged(int client, const base::Url& url) {
    auto upstream = options.upstream ? options.upstream(url.text()) : std::nullopt;
    // Only an HTTP proxy is spoken to; the host is reached directly past any other kind.
    if (upstream && !upstream->starts_with("http://")) upstream.reset();
    base::http::Addresses addresses{url.host};
    if (!base::is_ip_address(url.host)) {
      auto found = options.resolver(url.host, LOOKUP_TIME, {});
      if (!found || found->empty()) {
        if (!upstream) {
          refuse(client, url, 502, fmt::format("No address was found for {}.", url.host));
          return std::nullopt;
        }
        found = base::http::Addresses();
      }
      addresses = std::move(*found);
    }
    for (const auto& address : addresses) {
      if (!allows(address, url.port)) {
        refuse(client, url, 403, PRIVATE);
        return std::nullopt;
      }
    }
    if (upstream) {
      if (auto socket = connect_upstream(*upstream); socket.descriptor() >= 0) {
        return std::pair(std::move(socket), true);
      }
      refuse(client, url, 502, "The desktop's proxy cannot be reached.");
      return std::nullopt;
    }
    for (const auto& address : addresses) {
      if (auto socket = connect_to(address, url.port); socket.descriptor() >= 0) {
        return std::pair(std::move(socket), false);
      }
    }
    refuse(client, url, 502, fmt::format("{} cannot be reached.", url.host));
    return std::nullopt;
  }

  void refuse(int client, const base::Url& url, int status, const std::string& reason) {
    {
      const auto all = refusals.lock();
      if (all->size() == MAX_REFUSALS) all->clear();
      (*all)[place_of(url)] = reason;
    }
    answer(client, status, reason);
  }

  bool allows(const std::string& address, std::uint16_t port) const {
    return options.allows ? options.allows(address, port) : !base::is_private_host(address);
  }

  /// The desktop names its proxy, which may be on this machine or next to it.
  base::File connect_upstream(const std::string& upstream) const {
    const auto url = base::Url::parse(upstream);
    if (!url) return base::File();
    auto addresses = base::http::Addresses{url->host};
    if (!base::is_ip_address(url->host)) {
      addresses = options.resolver(url->host, LOOKUP_TIME, {}).value_or(base::http::Addresses());
    }
    for (const auto& address : addresses) {
      if (auto socket = connect_to(address, url->port); socket.descriptor() >= 0) return socket;
    }
    return base::File();
  }
};

std::string refusal_page(std::string_view reason) {
  return fmt::format("<!doctype html><meta charset=utf-8><title>Blocked</title><p>{}</p>",
                     base::replace_all(base::replace_all(reason, "&", "&amp;"), "<", "&lt;"));
}

std::optional<std::string> PanelProxy::refusal(std::string_view url) const {
  const auto parsed = base::Url::parse(url);
  if (!parsed || !parsed->is_web()) return std::nullopt;
  const auto all = running_->refusals.lock();
  const auto found = all->find(place_of(*parsed));
  if (found == all->end()) return std::nullopt;
  return found->second;
}

PanelProxy::PanelProxy(std::string url, std::unique_ptr<Running> running)
    : url_(std::move(url)), running_(std::move(running)) {}

PanelProxy::~PanelProxy() {
  running_->tasks.stop_and_join();
}

Result<std::unique_ptr<PanelProxy>> PanelProxy::start(ProxyOptions options) {
  base::File listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}};
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  socklen_t size = sizeof address;
  if (bind(listener.descriptor(), generic, size) != 0 ||
      listen(listener.descriptor(), SOMAXCONN) != 0 ||
      getsockname(listener.descriptor(), generic, &size) != 0) {
    return fail("Cannot start the panel's proxy: {}", base::os_error(errno));
  }
  auto running = std::make_unique<Running>();
  running->options = std::move(options);
  running->listener = std::move(listener);
  auto* loop = running.get();
  loop->tasks.spawn("panel proxy",
                    [loop](std::stop_token stop) { loop->accept_connections(stop); });
  const auto url = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  return std::unique_ptr<PanelProxy>(new PanelProxy(url, std::move(running)));
}

}  // namespace velmar_desktop::browser
