#include "services/server.h"

#include <deque>
#include <list>

#include <httplib.h>
#include <poll.h>

#include "base/number.h"
#include "base/peer.h"
#include "base/tasks.h"
#include "base/text.h"

namespace velmar_services {
namespace {

/// A request's line and headers together.
constexpr std::size_t MAX_HEAD_BYTES = 64 << 10;
/// A refused body is read on and dropped up to here, so that its sender gets to see the refusal.
constexpr std::size_t MAX_DROPPED_BYTES = 144 << 20;
/// What the bodies of all requests may hold together, whatever their senders claim.
constexpr std::size_t ALL_BODIES_BYTES = 256 << 20;
/// How long a body waits for room among the others before it is refused.
constexpr auto ROOM_WAIT = std::chrono::seconds(10);
constexpr std::size_t MAX_CONNECTIONS = 256;
/// For each read or write of a request in progress.
constexpr int SILENCE_MILLIS = 30'000;
/// A new connection's first request, or a kept one's from its first byte, must be read by then.
constexpr auto HEAD_TIME = std::chrono::seconds(5);
/// How long a refused request's sender has to stop sending, for each read and in all.
constexpr int DROP_SILENCE_MILLIS = 5000;
constexpr auto DROP_TIME = std::chrono::seconds(20);
/// A kept connection's wait for its next request.
constexpr auto IDLE_TIME = std::chrono::seconds(30);
/// How long a connection that waits for its client keeps its place when all are taken.
constexpr auto GRACE = std::chrono::milliseconds(250);
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(50);
constexpr auto IDLE_THREAD_LIFE = std::chrono::minutes(1);

bool await(int socket, short event, int millis) {
  pollfd watched{socket, event, 0};
  int count = 0;
  while ((count = poll(&watched, 1, millis)) < 0 && errno == EINTR) {
  }
  return count > 0;
}

void switch_on(int socket, int level, int option) {
  const int on = 1;
  setsockopt(socket, level, option, &on, sizeof on);
}

/// The library bounds neither a head nor a body, and has no time limit for a request's head: a
/// client that sends half a head and waits would keep its connection for good. So the head is
/// bounded here, in bytes and in time; a body is read only as far as the services admit it.
class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(TlsSession& tls, int socket) : tls_(tls), socket_(socket) {}

  /// `kept` when the connection has served a request already, and may wait longer for the next.
  void start_request(bool kept) {
    head_bytes_ = 0;
    line_bytes_ = 0;
    written_ = false;
    phase_ = kept ? Phase::Idle : Phase::Head;
    deadline_ = base::now() + (kept ? IDLE_TIME : HEAD_TIME);
  }

  /// Whether the head grew past its bound, and was not read on.
  bool head_overflowed() const { return phase_ == Phase::Head && head_bytes_ >= MAX_HEAD_BYTES; }
  /// Whether anything of a reply has been written since the request started.
  bool written() const { return written_; }

  /// Reads what the client still sends, and drops it, until it stops for a moment or has sent
  /// too much: a client that is told no before it has sent all gets to read why.
  void drop_the_rest() {
    phase_ = Phase::Dropping;
    deadline_ = base::now() + DROP_TIME;
    std::array<char, 16 << 10> bytes;
    for (std::size_t dropped = 0; dropped < MAX_DROPPED_BYTES;) {
      const auto count = read(bytes.data(), bytes.size());
      if (count <= 0) return;
      dropped += static_cast<std::size_t>(count);
    }
  }

  bool is_readable() const override {
    if (!unread_.empty() || tls_.has_pending()) return true;
    const auto millis = read_millis();
    return millis > 0 && await(socket_, POLLIN, millis);
  }
  bool is_writable() const override { return await(socket_, POLLOUT, SILENCE_MILLIS); }

  ssize_t read(char* into, std::size_t size) override {
    if (head_overflowed() || !is_readable()) return -1;
    if (unread_.empty()) {
      const auto count = tls_.receive(buffer_.data(), buffer_.size(), read_millis());
      if (count <= 0) return count;
      unread_ = {buffer_.data(), static_cast<std::size_t>(count)};
    }
    const auto count = unread_.copy(into, size);
    unread_.remove_prefix(count);
    follow_head({into, count});
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* bytes, std::size_t size) override {
    written_ = true;
    return tls_.send(bytes, size, SILENCE_MILLIS);
  }

  void get_remote_ip_and_port(std::string&, int&) const override {}
  void get_local_ip_and_port(std::string&, int&) const override {}
  socket_t socket() const override { return socket_; }

 private:
  enum class Phase { Idle, Head, Body, Dropping };

  /// How long the next read may wait.
  int read_millis() const {
    if (phase_ == Phase::Body) return SILENCE_MILLIS;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - base::now());
    const auto most = phase_ == Phase::Dropping ? DROP_SILENCE_MILLIS : SILENCE_MILLIS;
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, most));
  }

  /// The head ends with an empty line; the library reads it a byte at a time, and no further.
  void follow_head(std::string_view bytes) {
    if (phase_ == Phase::Idle && !bytes.empty()) {
      phase_ = Phase::Head;
      deadline_ = base::now() + HEAD_TIME;
    }
    for (std::size_t i = 0; i < bytes.size() && phase_ == Phase::Head; ++i) {
      ++head_bytes_;
      if (bytes[i] != '\n') {
        last_ = bytes[i];
        ++line_bytes_;
      } else if (line_bytes_ == 1 && last_ == '\r') {
        phase_ = Phase::Body;
      } else {
        line_bytes_ = 0;
      }
    }
  }

  TlsSession& tls_;
  int socket_;
  std::array<char, 64 << 10> buffer_;
  std::string_view unread_;
  std::size_t head_bytes_ = 0;
  bool written_ = false;
  Phase phase_ = Phase::Head;
  base::Instant deadline_;
  std::size_t line_bytes_ = 0;
  char last_ = 0;
};

/// The bytes that the bodies of all requests hold together, from the moment they are read to the
/// end of their reply.
class BodyRoom {
 public:
  /// A share of the room, given back when it ends.
  class Share {
   public:
    explicit Share(BodyRoom& room) : room_(room) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { room_.give_back(bytes_); }

    /// Grows the share to `bytes`, waiting a while for room. False when none comes in time, or
    /// `stop` fires.
    bool grow_to(std::size_t bytes, std::stop_token stop) {
      if (bytes <= bytes_) return true;
      if (!room_.take(bytes - bytes_, std::move(stop))) return false;
      bytes_ = bytes;
      return true;
    }

   private:
    BodyRoom& room_;
    std::size_t bytes_ = 0;
  };

 private:
  bool take(std::size_t bytes, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto fits = [&] { return bytes <= ALL_BODIES_BYTES - taken_; };
    if (!changed_.wait_for(lock, std::move(stop), ROOM_WAIT, fits)) return false;
    taken_ += bytes;
    return true;
  }

  void give_back(std::size_t bytes) {
    if (bytes == 0) return;
    const std::lock_guard lock(mutex_);
    taken_ -= bytes;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t taken_ = 0;
};

/// The open connections. Those that wait for their client (for a request, or for it to be read
/// whole, or for an unstreamed reply to be taken) may be ended to make room for a new one, the
/// longest waiting first, and first among those that have not served a request yet. Those that
/// serve a request, such as a chat's stream, are never ended. So clients that connect and stay
/// silent, or send slowly, cannot keep anyone else out. A burst of busy clients is only served in
/// turn: a connection is ended only once it has waited a moment.
class Places {
  struct Entry {
    int socket;
    base::Instant since = base::now();
    bool serving = false;
    bool served = false;
    bool ended = false;
  };

 public:
  /// Gives its place back when it ends.
  class Place {
   public:
    Place(Places& owner, std::list<Entry>::iterator entry) : owner_(&owner), entry_(entry) {}
    Place(Place&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        if (owner_ != nullptr) owner_->release(entry_);
        owner_ = std::exchange(other.owner_, nullptr);
        entry_ = other.entry_;
      }
      return *this;
    }
    ~Place() {
      if (owner_ != nullptr) owner_->release(entry_);
    }

    void waiting() { owner_->set_serving(entry_, false); }
    /// False when the connection has been ended already.
    bool serving() { return owner_->set_serving(entry_, true); }

   private:
    Places* owner_;
    std::list<Entry>::iterator entry_;
  };

  explicit Places(std::size_t count) : count_(count) {}

  /// None when `stop` fired before a place was free.
  std::optional<Place> take(int socket, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto room = [&] { return entries_.size() - ended_ < count_; };
    for (;;) {
      if (room()) {
        entries_.push_back({socket});
        return Place(*this, std::prev(entries_.end()));
      }
      const auto now = base::now();
      const auto choice = choose(now);
      if (choice.due != nullptr) {
        // Its thread sees the connection end, and gives the place back.
        choice.due->ended = true;
        ++ended_;
        shutdown(choice.due->socket, SHUT_RDWR);
        continue;
      }
      if (stop.stop_requested()) return std::nullopt;
      if (choice.next) {
        changed_.wait_for(lock, stop, *choice.next - now, room);
      } else {
        changed_.wait(lock, stop, [&] { return room() || choose(base::now()).next; });
      }
    }
  }

 private:
  struct Choice {
    /// The connection to end: one that has waited its grace, first among those that have not
    /// served a request, the longest waiting first.
    Entry* due = nullptr;
    /// Without one, when the next is due.
    std::optional<base::Instant> next;
  };

  Choice choose(base::Instant now) {
    Choice choice;
    for (auto& entry : entries_) {
      if (entry.serving || entry.ended) continue;
      if (const auto due = entry.since + GRACE; now < due) {
        choice.next = std::min(choice.next.value_or(due), due);
      } else if (choice.due == nullptr || std::tie(entry.served, entry.since) <
                                              std::tie(choice.due->served, choice.due->since)) {
        choice.due = &entry;
      }
    }
    return choice;
  }

  bool set_serving(std::list<Entry>::iterator entry, bool serving) {
    const std::lock_guard lock(mutex_);
    if (entry->ended) return false;
    entry->serving = serving;
    entry->served |= serving;
    entry->since = base::now();
    changed_.notify_all();
    return true;
  }

  void release(std::list<Entry>::iterator entry) {
    const std::lock_guard lock(mutex_);
    if (entry->ended) --ended_;
    entries_.erase(entry);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::list<Entry> entries_;
  std::size_t ended_ = 0;
  std::size_t count_;
};

/// Keeps the library from inflating, compressing, slicing and reading forms: all bodies are plain.
void simplify(httplib::Request& request) {
  for (const auto* name : {"Accept-Encoding", "Content-Encoding", "Content-Type"}) {
    request.headers.erase(name);
  }
  request.ranges.clear();
  // It would otherwise read a body until the connection ends.
  if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
    request.set_header("Content-Length", "0");
  }
}

Request request_of(const httplib::Request& raw, std::string_view body, std::stop_token stop,
                   std::optional<uid_t> peer) {
  Request request{raw.method, raw.path, raw.params, {}, body, std::move(stop), peer};
  for (const auto& [name, value] : raw.headers) {
    request.headers[base::to_ascii_lower(name)] = base::to_valid_utf8(value);
  }
  return request;
}

void write_reply(Reply reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (!reply.stream) {
    if (!reply.content_type.empty()) response.set_header("Content-Type", reply.content_type);
    response.body = std::move(reply.body);
    return;
  }
  response.set_chunked_content_provider(
      reply.content_type, [stream = std::move(reply.stream)](std::size_t, httplib::DataSink& sink) {
        const bool whole = stream([&](std::string_view piece) {
          return piece.empty() || sink.write(piece.data(), piece.size());
        });
        if (whole) sink.done();
        return whole;
      });
}

Reply plain_refusal(int status, std::string_view message) {
  return {
      .status = status, .content_type = "text/plain; charset=utf-8", .body = std::string(message)};
}

/// The library only reads and writes the messages. Its own loop has a fixed number of threads, and
/// does not tell a waiting handler that the client has left.
///
/// A request is judged by its head before any of its body is read; a refusal then ends the
/// connection, since the body that follows is not read as one.
class Connection : private httplib::Server {
 public:
  Connection(TlsSession& tls, int socket, Places::Place& place, BodyRoom& room,
             std::optional<uid_t> peer, const velmar_services::Handlers& handlers)
      : stream_(tls, socket), place_(place), room_(room), peer_(peer), handlers_(handlers) {
    svr_sock_ = socket;  // Without one it takes itself for stopped, and sends no stream.
    // The bound of each body is kept as it is read.
    set_payload_max_length(std::numeric_limits<std::size_t>::max());
    set_pre_routing_handler(
        [this](const auto& request, auto& response) { return admit(request, response); });
    const Handler without_body = [this](const auto& request, auto& response) {
      answer(request, response);
    };
    const HandlerWithContentReader with_body = [this](const auto& request, auto& response,
                                                      const auto& reader) {
      if (read_body(request, reader, response)) answer(request, response);
    };
    Get(".*", without_body).Options(".*", without_body);
    Post(".*", with_body).Put(".*", with_body).Patch(".*", with_body).Delete(".*", with_body);
    // A request that the library refused itself ends the connection, so the reply must say so:
    // a client that took the connection for open would send its next request into nothing.
    set_error_handler(HandlerWithResponse([this](const auto&, auto& response) {
      if (stream_.head_overflowed()) response.status = 431;
      if (!understood_) response.set_header("Connection", "close");
      return HandlerResponse::Unhandled;
    }));
  }

  void serve(std::stop_token stop) {
    const auto hang_up = [&] { shutdown(stream_.socket(), SHUT_RDWR); };
    const std::stop_callback on_stop(std::move(stop), hang_up);
    const std::jthread watcher([&] {
      await(stream_.socket(), POLLRDHUP, -1);
      left_.request_stop();
    });
    const base::OnExit end(hang_up);
    for (bool kept = false; serve_request(kept); kept = true) {
    }
  }

 private:
  /// After a request that was not understood, or refused before its body was read, nobody knows
  /// where the next one begins.
  bool serve_request(bool kept) {
    understood_ = false;
    refused_ = false;
    body_.clear();
    share_.reset();
    place_.waiting();
    stream_.start_request(kept);
    bool last = false;
    const bool served = process_request(stream_, false, last, simplify);
    if (stream_.head_overflowed() && !stream_.written()) {
      static constexpr std::string_view TOO_LONG =
          "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
          "Content-Length: 0\r\n\r\n";
      stream_.write(TOO_LONG.data(), TOO_LONG.size());
    }
    if (refused_ || stream_.head_overflowed()) stream_.drop_the_rest();
    return served && understood_ && !refused_ && !last;
  }

  /// Before the body: the services judge the head, and the body's length must be within the bound
  /// that they set.
  HandlerResponse admit(const httplib::Request& raw, httplib::Response& response) {
    understood_ = true;
    auto admitted = handlers_.admit(request_of(raw, {}, left_.get_token(), peer_));
    if (!admitted) return refuse(std::move(admitted.error()), response);
    bound_ = *admitted;
    if (raw.has_header("Transfer-Encoding")) {
      return refuse(plain_refusal(411, "A body must be sent with its length"), response);
    }
    const auto length = base::parse_u64(raw.get_header_value("Content-Length"));
    if (!length) return refuse(plain_refusal(400, "The body's length is unreadable"), response);
    if (*length > bound_) return refuse(plain_refusal(413, "The body is too long"), response);
    length_ = *length;
    return HandlerResponse::Unhandled;
  }

  HandlerResponse refuse(Reply reply, httplib::Response& response) {
    refused_ = true;
    write_reply(std::move(reply), response);
    response.set_header("Connection", "close");
    return HandlerResponse::Handled;
  }

  /// The body is held in the room that all bodies share until the reply has been written.
  bool read_body(const httplib::Request&, const httplib::ContentReader& reader,
                 httplib::Response& response) {
    share_.emplace(room_);
    if (!share_->grow_to(length_, left_.get_token())) {
      refuse(plain_refusal(503, "The services are busy. Please try again."), response);
      return false;
    }
    body_.reserve(length_);
    const bool whole = reader([&](const char* bytes, std::size_t size) {
      if (size > length_ - body_.size()) return false;
      body_.append(bytes, size);
      return true;
    });
    if (whole && body_.size() == length_) return true;
    refuse(plain_refusal(400, "The body did not come whole"), response);
    return false;
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    if (!place_.serving()) {
      response.status = 503;
      return;
    }
    auto reply = handlers_.answer(request_of(request, body_, left_.get_token(), peer_));
    // An unstreamed reply is written whole or not at all; a client that does not read it is only
    // waited for.
    if (!reply.stream) place_.waiting();
    write_reply(std::move(reply), response);
  }

  BoundedStream stream_;
  Places::Place& place_;
  BodyRoom& room_;
  std::optional<uid_t> peer_;
  const velmar_services::Handlers& handlers_;
  std::stop_source left_;
  bool understood_ = false;
  bool refused_ = false;
  std::size_t bound_ = 0;
  std::size_t length_ = 0;
  std::string body_;
  std::optional<BodyRoom::Share> share_;
};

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
/// from another account is closed at once. A client that does not speak TLS with the services'
/// certificate gets no further than the handshake, which counts as waiting for the client: it has
/// the time of a request's head, and may lose its place.
void serve_connection(Accepted connection, const Handlers& handlers, std::stop_token stop) {
  const auto socket = connection.socket.descriptor();
  const auto peer = base::peer_account(socket);
  if (peer && *peer != geteuid()) return;
  auto tls = [&] {
    const std::stop_callback on_stop(stop, [&] { shutdown(socket, SHUT_RDWR); });
    return TlsSession::accept(*connection.identity, socket, HEAD_TIME);
  }();
  if (tls) {
    Connection(*tls, socket, connection.place, *connection.room, peer, handlers)
        .serve(std::move(stop));
  }
}

/// A connection thread: it serves `first`, or without one starts as the spare, and then each
/// connection handed over to it, until none comes for a while.
void serve_connections(std::optional<Accepted> first, IdleThreads& idle, const Handlers& handlers,
                       const std::stop_token& stop) {
  auto next = first ? std::move(first) : idle.wait(stop, true);
  for (; next; next = idle.wait(stop)) serve_connection(std::move(*next), handlers, stop);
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
  Places places(MAX_CONNECTIONS);
  BodyRoom room;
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
