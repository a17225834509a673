#include "services/connection.h"

#include <httplib.h>
#include <poll.h>

#include "base/number.h"
#include "base/tasks.h"
#include "base/text.h"

namespace velmar_services {
namespace {

/// A request's line and headers together.
constexpr std::size_t MAX_HEAD_BYTES = 64 << 10;
/// A refused body is read on and dropped up to here, so that its sender gets to see the refusal.
constexpr std::size_t MAX_DROPPED_BYTES = 144 << 20;
/// For each read or write of a request in progress.
constexpr int SILENCE_MILLIS = 30'000;
/// A new connection's first request, or a kept one's from its first byte, must be read by then.
constexpr auto HEAD_TIME = std::chrono::seconds(5);
/// How long a refused request's sender has to stop sending, for each read and in all.
constexpr int DROP_SILENCE_MILLIS = 5000;
constexpr auto DROP_TIME = std::chrono::seconds(20);
/// A kept connection's wait for its next request.
constexpr auto IDLE_TIME = std::chrono::seconds(30);

bool await(int socket, short event, int millis) {
  pollfd watched{socket, event, 0};
  int count = 0;
  while ((count = poll(&watched, 1, millis)) < 0 && errno == EINTR) {
  }
  return count > 0;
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

}  // namespace

void serve_connection(int socket, const TlsIdentity& identity, Places::Place& place, BodyRoom& room,
                      std::optional<uid_t> peer, const Handlers& handlers, std::stop_token stop) {
  auto tls = [&] {
    const std::stop_callback on_stop(stop, [&] { shutdown(socket, SHUT_RDWR); });
    return TlsSession::accept(identity, socket, HEAD_TIME);
  }();
  if (tls) Connection(*tls, socket, place, room, peer, handlers).serve(std::move(stop));
}

}  // namespace velmar_services
