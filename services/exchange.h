#pragma once

/// A request and its reply, as the endpoints see them.

#include <functional>
#include <map>
#include <optional>
#include <stop_token>

#include <sys/types.h>

#include "base/http.h"
#include "base/json.h"
#include "base/sqlite.h"

namespace velmar_services {

/// Why a request is not served.
struct Refusal {
  Refusal(int status, std::string code, std::string message)
      : status(status), code(std::move(code)), message(std::move(message)) {}
  /// Lets `TRY` pass up a failure of the database.
  Refusal(const base::sqlite::Error& error);

  int status;
  std::string code;
  std::string message;
  base::http::Headers headers;
  /// The message is the whole body, as text, for clients that show a body as it stands.
  bool is_plain = false;
};

template <class T = void>
using Outcome = std::expected<T, Refusal>;

std::unexpected<Refusal> refuse(int status, std::string code, std::string message);

template <class... Args>
std::unexpected<Refusal> bad_request(fmt::format_string<Args...> text, Args&&... args) {
  return refuse(400, "bad_request", fmt::format(text, std::forward<Args>(args)...));
}

struct Request {
  /// Empty when it is missing. `name` is in lower case.
  std::string header(const std::string& name) const;
  std::string param(const std::string& name) const;
  /// The body, which must be a JSON object.
  Outcome<Json> object() const { return object_of(body); }
  static Outcome<Json> object_of(std::string_view text);

  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  std::map<std::string, std::string> headers;
  std::string_view body;
  /// Fires when the client leaves or the program ends.
  std::stop_token stop;
  /// The account of the program that connected; none where the kernel could not tell.
  std::optional<uid_t> peer;
};

/// The text under `key`, which must not be blank.
Outcome<std::string> required_text(const Json& body, std::string_view key);

struct Reply {
  /// False when the client has left.
  using Send = std::function<bool(std::string_view)>;

  static Reply json(const Json& value, int status = 200);

  int status = 200;
  std::string content_type;
  std::string body;
  base::http::Headers headers;
  /// Writes the body piece by piece. False breaks the connection, which tells the client that the
  /// body is not whole.
  std::function<bool(const Send&)> stream;
};

/// Who holds a valid access token.
struct Caller {
  std::string user_id;
  std::string session_id;
};

}  // namespace velmar_services
