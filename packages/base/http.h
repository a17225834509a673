#pragma once

/// An HTTP client that blocks, streams, and gives up at once when its stop token fires.
/// Connections are kept for later requests.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace base::http {

using Headers = std::vector<std::pair<std::string, std::string>>;
/// IP addresses as text.
using Addresses = std::vector<std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  /// A line break in a name or a value fails the request.
  Headers headers;
  /// Not copied: it must outlive the response.
  std::string_view body;
  /// For the whole exchange, from connecting to the last byte of the body.
  std::optional<Duration> timeout;
  bool follow_redirects = false;
  /// When given, the URL's name is not looked up: a new connection goes to one of these, or to a
  /// configured proxy. It does not hold for a redirect that is followed.
  std::optional<Addresses> addresses;
  /// The body ends here, however far the rest would have inflated.
  std::size_t max_body_bytes = SIZE_MAX;
  /// PEM certificates trusted in place of the system's, for a server that signs its own. Not
  /// copied, like `body`.
  std::string_view trusted_certificates;
};

struct Error {
  /// `Untrusted`: the TLS handshake failed, or the server's certificate was refused.
  enum class Kind { Cancelled, Timeout, Silence, Transport, Untrusted };

  /// Lets `TRY` pass it up as the text of a `Result`.
  operator std::string() const { return message; }

  Kind kind;
  std::string message;
};

template <class T>
using Outcome = std::expected<T, Error>;

/// A reply whose status and headers have arrived. Dropping it aborts what is left of the body.
class Response {
 public:
  class Exchange;
  explicit Response(std::unique_ptr<Exchange> exchange);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  bool ok() const { return status() >= 200 && status() <= 299; }
  /// The first header of that name, in any letter case.
  std::optional<std::string_view> header(std::string_view name) const;

  /// Waits for more of the body, for at most `silence`. Empty at its end.
  Outcome<std::string> read_chunk(std::optional<Duration> silence = std::nullopt);
  /// The rest of the body, or its first `limit` bytes.
  Outcome<std::string> read_all(std::size_t limit = SIZE_MAX);

 private:
  std::unique_ptr<Exchange> exchange_;
};

/// Sends the request and waits for the reply's headers. `stop` also holds for reading the body.
Outcome<Response> send(const Request& request, std::stop_token stop);

/// Asks the system for the addresses of a name.
Outcome<Addresses> resolve(const std::string& host, Duration timeout, std::stop_token stop);

/// The two steps to a server, for a caller that judges the addresses between them.
struct Network {
  std::function<decltype(resolve)> resolver = resolve;
  std::function<decltype(send)> connector = send;
};

/// "Service Unavailable"; empty for a status without a standard phrase.
std::string_view reason_phrase(int status);
/// "503 Service Unavailable"
std::string status_text(int status);

}  // namespace base::http
