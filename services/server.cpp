#include "services/server.h"

#include <deque>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "base/peer.h"
#include "base/tasks.h"

namespace velmar_services {
namespace {

/// What the bodies of all requests may hold together, whatever their senders claim.
constexpr std::size_t ALL_BODIES_BYTES = 256 << 20;
/// How long a body waits for room among the others before it is refused.
constexpr auto ROOM_WAIT = std::chrono::seconds(10);
constexpr std::size_t MAX_CONNECTIONS = 256;
/// How long a connection that waits for its client keeps its place when all are taken.
constexpr auto GRACE = std::chrono::milliseconds(250);
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(50);
constexpr auto IDLE_THREAD_LIFE = std::chrono::minutes(1);

void switch_on(int socket, int level, int option) {
  const int on = 1;
  setsockopt(socket, level, option, &on, sizeof on);
}

/// A connection and its place among the open ones, which is given back before the socket closes.
struct Accepted {
  base::File socket;
  Places::Place place;
  const TlsIdentity* identity;
  BodyRoom* room;
};

/// Threads that wait for a connection: one spare, and those that have served theirs. A thread that
/// is woken runs at once, where a new one is put behind the machine's other work: under load, that
/// took milliseconds, so the spare is started before it is needed.
class IdleThreads {
 public:
  /// False when no thread waits or is about to, and `connection` is left to the caller.
  bool hand_over(Accepted& connection) {
    const std::lock_guard lock(mutex_);
    if (ready_ == handed_.size()) return false;
    handed_.push_back(std::move(connection));
    changed_.notify_one();
    return true;
  }

  /// True when the caller is to start a spare thread, which then calls `wait` with `spare`.
  bool needs_spare() {
    const std::lock_guard lock(mutex_);
    if (ready_ > handed_.size()) return false;
    ++ready_;
    return true;
  }

  /// The next connection for this thread. None after a while without one, or when `stop` fires.
  std::optional<Accepted> wait(std::stop_token stop, bool spare = false) {
    std::unique_lock lock(mutex_);
    if (!spare) ++ready_;
    changed_.wait_for(lock, std::move(stop), IDLE_THREAD_LIFE, [&] { return !handed_.empty(); });
    --ready_;
    if (handed_.empty()) return std::nullopt;
    auto next = std::move(handed_.front());
    handed_.pop_front();
    return next;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  /// The threads that wait, or have been started to.
  std::size_t ready_ = 0;
  std::deque<Accepted> handed_;
};

/// Taken by value, so that the socket and the place are given back when it ends. A connection
/// from another account is closed at once.
void serve_accepted(Accepted connection, const Handlers& handlers, std::stop_token stop) {
  const auto socket = connection.socket.descriptor();
  const auto peer = base::peer_account(socket);
  if (peer && *peer != geteuid()) return;
  serve_connection(socket, *connection.identity, connection.place, *connection.room, peer, handlers,
                   std::move(stop));
}

/// A connection thread: it serves `first`, or without one starts as the spare, and then each
/// connection handed over to it, until none comes for a while.
void serve_connections(std::optional<Accepted> first, IdleThreads& idle, const Handlers& handlers,
                       const std::stop_token& stop) {
  auto next = first ? std::move(first) : idle.wait(stop, true);
  for (; next; next = idle.wait(stop)) serve_accepted(std::move(*next), handlers, stop);
}

}  // namespace

Result<Server> Server::listen(std::uint16_t port, TlsIdentity identity) {
  base::File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  switch_on(socket.descriptor(), SOL_SOCKET, SO_REUSEADDR);
  sockaddr_in address{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}};
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  socklen_t size = sizeof address;
  if (bind(socket.descriptor(), generic, size) != 0 ||
      ::listen(socket.descriptor(), SOMAXCONN) != 0 ||
      getsockname(socket.descriptor(), generic, &size) != 0) {
    return fail("Cannot listen on port {}: {}", port, base::os_error(errno));
  }
  return Server(std::move(socket), fmt::format("https://127.0.0.1:{}", ntohs(address.sin_port)),
                std::move(identity));
}

void Server::run(const Handlers& handlers, std::stop_token stop) const {
  const std::stop_callback on_stop(stop, [&] { shutdown(socket_.descriptor(), SHUT_RDWR); });
  Places places(MAX_CONNECTIONS, GRACE);
  BodyRoom room(ALL_BODIES_BYTES, ROOM_WAIT);
  IdleThreads idle;
  base::TaskGroup connections;
  const auto start_thread = [&](std::optional<Accepted> first) {
    connections.spawn("connection",
                      [&handlers, &idle, first = std::move(first)](std::stop_token ending) mutable {
                        serve_connections(std::move(first), idle, handlers, ending);
                      });
  };
  while (!stop.stop_requested()) {
    base::File client(accept4(socket_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.descriptor() < 0) {
      base::sleep_for(ACCEPT_PAUSE, stop);
      continue;
    }
    auto place = places.take(client.descriptor(), stop);
    if (!place) break;
    switch_on(client.descriptor(), IPPROTO_TCP, TCP_NODELAY);
    Accepted accepted{std::move(client), std::move(*place), &identity_, &room};
    if (!idle.hand_over(accepted)) start_thread(std::move(accepted));
    if (idle.needs_spare()) start_thread(std::nullopt);
  }
}

}  // namespace velmar_services
