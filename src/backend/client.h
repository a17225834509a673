#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json_fwd.h"

namespace velmar_desktop::backend {

/// The chat URL cut before its last "/api/".
std::string base_url_of(std::string_view chat_url);

struct CallOptions {
  /// For the whole exchange.
  std::optional<base::Duration> timeout;
  std::stop_token stop;
  /// Sent after the authorization and the content type.
  base::http::Headers headers;
};

/// A whole reply, of any status.
struct Reply {
  bool ok() const { return status >= 200 && status <= 299; }
  /// "503 Service Unavailable"
  std::string status_text() const { return base::http::status_text(status); }
  Result<Json> json() const;

  int status;
  /// Valid UTF-8. Empty for a failure whose body could not be read.
  std::string body;
};

/// The way to the backend for one signed-in user. A plain value: copy it into whatever needs it.
struct Client {
  /// A copy whose requests carry "x-client-version", as those of a run do.
  Client versioned() const;

  /// Posts JSON to an endpoint such as "/api/route", and reads the reply.
  base::http::Outcome<Reply> post(std::string_view path, const Json& body,
                                  const CallOptions& options) const;
  base::http::Outcome<Reply> get(std::string_view path, const CallOptions& options) const;
  /// Posts JSON text, which must outlive the response, and leaves the reply's body to the caller.
  base::http::Outcome<base::http::Response> open(std::string_view path, std::string_view body,
                                                 const CallOptions& options) const;

  std::string base_url;
  std::string token;
  base::http::Headers default_headers;
};

}  // namespace velmar_desktop::backend
