/*
 * Sends HTTP requests with curl and lets the caller read the body piece by piece. send builds an
 * Exchange, which sets up the transfer and waits for the final headers; the Response then owns it
 * and pulls the body through it. Nothing runs in the background: wait_until drives curl on the
 * caller's thread, and curl's callbacks fill the fields that the waiting condition looks at.
 * Exchanges share a pool of idle sessions and a store of TLS sessions, each behind a mutex.
 */
#include "base/http.h"

#include <array>
#include <functional>
#include <mutex>

#include <curl/curl.h>

#include "base/guarded.h"
#include "base/scope.h"
#include "base/text.h"
#include "base/url.h"

namespace base::http {
namespace {

/// How often a wait looks at the clock.
constexpr int POLL_MILLIS = 50;
constexpr std::size_t MAX_IDLE_SESSIONS = 8;
constexpr long MAX_REDIRECTS = 10;
/// curl cannot be given an empty list of addresses, and TCP cannot connect to this one.
constexpr const char* NO_ADDRESS = "255.255.255.255";

/// A multi handle holds the connections of its finished transfers, so idle ones are kept.
using Session = Owned<CURLM, curl_multi_cleanup>;

Guarded<std::vector<Session>>& idle_sessions() {
  // Runs once, ahead of the first curl handle, because an exchange takes its session from here
  // before it creates its easy handle.
  [[maybe_unused]] static const auto initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  static Guarded<std::vector<Session>> sessions;
  return sessions;
}

/// TLS sessions are shared by all transfers, so that a new connection to a server that was met
/// before is resumed: a full handshake costs milliseconds.
CURLSH* tls_sessions() {
  // Static, so that the callbacks below can reach it without captures and still convert to plain
  // function pointers. Curl calls them around its use of the shared data, from whichever thread is
  // driving a transfer.
  static std::mutex mutex;
  static const auto share = [] {
    auto* handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(
        handle, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data, curl_lock_access, void*) { mutex.lock(); });
    curl_share_setopt(
        handle, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void*) { mutex.unlock(); });
    return handle;
  }();
  return share;
}

Session take_session() {
  const auto idle = idle_sessions().lock();
  if (idle->empty()) return Session(curl_multi_init());
  // The session returned last is reused first.
  auto session = std::move(idle->back());
  idle->pop_back();
  return session;
}

std::unexpected<Error> failure(Error::Kind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

bool breaks_line(std::string_view text) {
  // The length is given because the zero byte would otherwise end the set. A line break could
  // start a header line of its own, and a zero byte would cut the C string short.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

}  // namespace

/// One transfer, which advances only while its owner waits for something.
class Response::Exchange {
 public:
  explicit Exchange(std::stop_token stop) : stop_(std::move(stop)) {}

  ~Exchange() {
    // The handle must leave the session before the session goes back to the pool, where another
    // thread may take it at once.
    curl_multi_remove_handle(session_.get(), easy_.get());
    // A session with pinned addresses is destroyed with the exchange, so that its names and
    // connections do not reach other requests.
    if (pinned_addresses_) return;
    const auto idle = idle_sessions().lock();
    if (idle->size() < MAX_IDLE_SESSIONS) idle->push_back(std::move(session_));
  }

  Outcome<void> start(const Request& request) {
    if (breaks_line(request.url)) return failure(Error::Kind::Transport, "invalid URL");
    TRY(set_headers(request.headers));
    // Has to come before the handle is added below, because it replaces the session.
    if (request.addresses) TRY(pin_addresses(request.url, *request.addresses));
    set_target(request);
    body_room_ = request.max_body_bytes;
    set_callbacks();
    if (request.timeout) deadline_ = now() + *request.timeout;
    curl_multi_add_handle(session_.get(), easy_.get());
    // Also returns once the transfer has ended well, even if no header block was taken as final.
    return wait_until([&] { return headers_complete_; }, std::nullopt);
  }

  // An empty string means the end of the body, since the wait otherwise succeeds only with bytes
  // at hand. Bytes that came before a failure are handed out first, and the next call reports the
  // failure.
  Outcome<std::string> read_chunk(std::optional<Duration> silence) {
    TRY(wait_until([&] { return !received_.empty(); }, silence));
    return std::exchange(received_, {});
  }

  int status() const { return status_; }
  const Headers& headers() const { return headers_; }

 private:
  void set(CURLoption option, auto value) { curl_easy_setopt(easy_.get(), option, value); }

  Outcome<void> set_headers(const Headers& headers) {
    const auto add = [&](const std::string& line) {
      // Appending returns the head of the list, so ownership is given up for the call and taken
      // back with its result.
      header_lines_.reset(curl_slist_append(header_lines_.release(), line.c_str()));
    };
    for (const auto& [name, value] : headers) {
      if (breaks_line(name) || breaks_line(value)) {
        return failure(Error::Kind::Transport, "invalid header value");
      }
      // To curl, "name:" drops a header and "name;" sends it empty.
      add(is_blank(value) ? name + ";" : fmt::format("{}: {}", name, value));
    }
    // Drops curl's own Expect header, with which it may hold back a larger body until the server
    // answers 100.
    add("Expect:");
    set(CURLOPT_HTTPHEADER, header_lines_.get());
    return {};
  }

  /// A session remembers names and connections, so this exchange gets one of its own.
  Outcome<void> pin_addresses(std::string_view url_text, const Addresses& addresses) {
    const auto url = Url::parse(url_text);
    if (!url) return failure(Error::Kind::Transport, url.error());
    // The "+" keeps a name's own first character from being read as an instruction.
    const auto entry = fmt::format("+{}:{}:{}", url->host, url->port,
                                   addresses.empty() ? NO_ADDRESS : join(addresses, ","));
    pinned_addresses_.reset(curl_slist_append(nullptr, entry.c_str()));
    set(CURLOPT_RESOLVE, pinned_addresses_.get());
    session_.reset(curl_multi_init());
    return {};
  }

  void set_target(const Request& request) {
    follows_redirects_ = request.follow_redirects;
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, long{request.follow_redirects});
    set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_QUICK_EXIT, 1L);  // A stop must not wait for a slow name lookup.
    set(CURLOPT_SHARE, tls_sessions());
    if (!request.trusted_certificates.empty()) trust_only(request.trusted_certificates);
    // GET is curl's default, and a body given with it is not sent. Other methods go out as a POST,
    // renamed below if need be, with an explicit size so that the body may contain zero bytes.
    if (request.method == "GET") return;
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // Replaces the default bundle and clears the certificate directory, so that no other authority
  // counts. Curl copies the blob, so the view need not outlive the call.
  void trust_only(std::string_view certificates) {
    curl_blob blob{.data = const_cast<char*>(certificates.data()),
                   .len = certificates.size(),
                   .flags = CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_CAPATH, nullptr);
    // Such a server is one of ours: the fast key exchanges first, whatever a configuration of the
    // system puts ahead of them, saves a round trip and milliseconds of arithmetic.
    set(CURLOPT_SSL_EC_CURVES, "X25519:P-256:P-384:P-521");
  }

  // Curl keeps pointers to this object and its error buffer, so an exchange must not move. The
  // Response holds it by unique_ptr, and moving the Response leaves it in place.
  void set_callbacks() {
    set(CURLOPT_ERRORBUFFER, error_text_.data());
    set(CURLOPT_HEADERDATA, this);
    set(
        CURLOPT_HEADERFUNCTION, +[](char* data, std::size_t, std::size_t size, void* self) {
          static_cast<Exchange*>(self)->take_header_line(trim_any({data, size}, "\r\n"));
          return size;
        });
    set(CURLOPT_WRITEDATA, this);
    set(
        CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t size, void* self) {
          return static_cast<Exchange*>(self)->take_body({data, size});
        });
  }

  /// Taking less than all makes curl end the transfer.
  std::size_t take_body(std::string_view bytes) {
    // With room for 10 bytes, a piece of 7 leaves 3; of a following piece of 8, 3 are taken and
    // the short count stops curl.
    const auto taken = bytes.substr(0, body_room_);
    received_ += taken;
    body_room_ -= taken.size();
    return taken.size();
  }

  void take_header_line(std::string_view line) {
    if (headers_complete_) return;  // a trailer
    // A status line opens a new response, so the headers of an interim answer or a followed
    // redirect are dropped.
    if (line.starts_with("HTTP/")) {
      headers_.clear();
    } else if (const auto colon = line.find(':'); colon != line.npos) {
      headers_.emplace_back(to_ascii_lower(line.substr(0, colon)),
                            trim_any(line.substr(colon + 1), " \t"));
    } else if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
      status_ = static_cast<int>(status);
      // Interim answers such as 103 are passed over, and so are redirects that curl follows. A 304
      // while following is not final either; start then returns when the transfer ends, with the
      // status already stored.
      headers_complete_ = status >= 200 && !(follows_redirects_ && status / 100 == 3);
    }
  }

  void advance() {
    int count = 0;
    curl_multi_perform(session_.get(), &count);
    while (const auto* message = curl_multi_info_read(session_.get(), &count)) {
      // Once the room is used up, curl reports a write error for the short count; reaching the
      // limit is a success here. The session carries one transfer, so the message can only be
      // about this one.
      if (message->msg == CURLMSG_DONE) result_ = body_room_ == 0 ? CURLE_OK : message->data.result;
    }
  }

  /// Succeeds when `ready` holds or the transfer has ended well.
  Outcome<void> wait_until(const std::function<bool()>& ready, std::optional<Duration> silence) {
    const auto started = now();
    // Another thread may request the stop, and curl_multi_wakeup may be called from there to end
    // the poll early. The callback is unregistered when the wait returns, so it cannot outlive the
    // session.
    const std::stop_callback wake(stop_, [&] { curl_multi_wakeup(session_.get()); });
    while (true) {
      if (stop_.stop_requested()) return failure(Error::Kind::Cancelled, CANCELLED);
      // A transfer that has ended is past its deadline check, so its remaining bytes or its error
      // can still be read later.
      if (!result_ && deadline_ && now() >= *deadline_) {
        return failure(Error::Kind::Timeout, "operation timed out");
      }
      // Curl is not driven while bytes are waiting, so a slow reader holds the transfer back
      // instead of filling memory.
      if (!ready() && !result_) advance();
      // Tested before the failure below, so that what has arrived is delivered first.
      if (ready() || result_ == CURLE_OK) return {};
      if (result_) return transport_failure();
      // The silence is measured from the start of this wait, not from the start of the transfer.
      if (silence && now() - started >= *silence) return failure(Error::Kind::Silence, "no data");
      curl_multi_poll(session_.get(), nullptr, 0, POLL_MILLIS, nullptr);
    }
  }

  std::unexpected<Error> transport_failure() const {
    // Curl's own text has the details but may be empty; the general text for the code then takes
    // its place. Needs a result, which wait_until has checked.
    const char* text = error_text_[0] != '\0' ? error_text_.data() : curl_easy_strerror(*result_);
    const bool timed_out = result_ == CURLE_OPERATION_TIMEDOUT;
    const bool untrusted =
        result_ == CURLE_SSL_CONNECT_ERROR || result_ == CURLE_PEER_FAILED_VERIFICATION;
    const auto kind = timed_out   ? Error::Kind::Timeout
                      : untrusted ? Error::Kind::Untrusted
                                  : Error::Kind::Transport;
    return failure(kind, to_valid_utf8(text));
  }

  std::stop_token stop_;
  std::optional<Instant> deadline_;
  bool follows_redirects_ = false;

  int status_ = 0;
  Headers headers_;
  bool headers_complete_ = false;
  std::string received_;
  // How many more body bytes are accepted.
  std::size_t body_room_ = SIZE_MAX;
  // Empty while the transfer is still running.
  std::optional<CURLcode> result_;
  std::array<char, CURL_ERROR_SIZE> error_text_{};

  // Initialised before the easy handle, which relies on the global set-up done on the way to the
  // pool.
  Session session_ = take_session();
  Owned<curl_slist, curl_slist_free_all> header_lines_;
  Owned<curl_slist, curl_slist_free_all> pinned_addresses_;
  // Declared last and so destroyed first, while the lists and the error buffer that curl points to
  // still exist.
  Owned<CURL, curl_easy_cleanup> easy_{curl_easy_init()};
};

// These members are defined after Exchange because a unique_ptr needs the complete type to destroy
// it.
Response::Response(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
  return exchange_->status();
}

// Returns the first of several headers with the same name. The view points into the exchange and
// ends with it.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : exchange_->headers()) {
    if (equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

Outcome<std::string> Response::read_chunk(std::optional<Duration> silence) {
  return exchange_->read_chunk(silence);
}

Outcome<std::string> Response::read_all(std::size_t limit) {
  std::string body;
  while (body.size() < limit) {
    const auto chunk = TRY(read_chunk());
    if (chunk.empty()) break;
    // Cuts the last piece to fit: with a limit of 10, two pieces of 8 give 8 and then 2 bytes, and
    // the other 6 are lost to later reads.
    body.append(chunk, 0, limit - body.size());
  }
  return body;
}

Outcome<Response> send(const Request& request, std::stop_token stop) {
  auto exchange = std::make_unique<Response::Exchange>(std::move(stop));
  // On failure the exchange is destroyed on return, which takes the transfer off its session.
  TRY(exchange->start(request));
  return Response(std::move(exchange));
}

}  // namespace base::http
