/*
 * Turns a path and an optional JSON body into an authorized HTTP exchange with the backend. Posts
 * and gets alike pass through `send`, which first demands a certificate from services on this
 * machine, then builds the headers and makes the call. `open` hands back the unread response,
 * while `post` and `get` have `read_reply` take it in whole. A status such as 503 is still a reply
 * here; an error means that the exchange itself failed.
 */
#include "backend/client.h"

#include "base/json.h"
#include "base/text.h"
#include "platform/deployment.h"
#include "platform/local_services.h"

namespace velmar_desktop::backend {
namespace {

using base::http::Outcome;
using base::http::Response;

// 256 << 20 is 268,435,456 bytes, the most that `read_reply` asks for.
constexpr std::size_t MAX_REPLY_BYTES = 256 << 20;

std::unexpected<base::http::Error> foreign_services(const Client& client) {
  return std::unexpected(base::http::Error{base::http::Error::Kind::Untrusted,
                                           platform::foreign_services_message(client.base_url)});
}

Outcome<Response> send(const Client& client, std::string_view path,
                       std::optional<std::string_view> body, const CallOptions& options) {
  // The token and the request go to the local services only once they have proven themselves.
  const bool local = platform::is_local_services(client.base_url);
  // Held in a local because the request below only views its text, so it has to outlive the call.
  const auto certificate = local ? platform::read_services_certificate() : std::nullopt;
  if (local && !certificate) {
    return std::unexpected(
        base::http::Error{base::http::Error::Kind::Untrusted, platform::SERVICES_NOT_STARTED});
  }
  // The presence of a body picks the method, not its length: an empty text is still posted.
  base::http::Request request{
      .method = body ? "POST" : "GET",
      .url = client.base_url + std::string(path),
      .headers = {{"authorization", "Bearer " + client.token}},
      .body = body.value_or(""),
      .timeout = options.timeout,
      .trusted_certificates = certificate ? std::string_view(*certificate) : ""};
  if (body) request.headers.emplace_back("content-type", "application/json");
  // Headers are appended, not replaced: a name given both in the options and in the client's
  // defaults goes out twice, the options' first.
  for (const auto* more : {&options.headers, &client.default_headers}) {
    request.headers.insert(request.headers.end(), more->begin(), more->end());
  }
  auto response = base::http::send(request, options.stop);
  // Only a failed proof of identity by local services is reworded; a timeout, say, keeps its own
  // error.
  if (!response && local && response.error().kind == base::http::Error::Kind::Untrusted) {
    return foreign_services(client);
  }
  return response;
}

Outcome<Reply> read_reply(Response response) {
  const auto body = response.read_all(MAX_REPLY_BYTES);
  // A body that breaks off spoils a success, since the caller would act on half of it. A failure
  // keeps its status: a 503 with an unreadable body becomes a reply of 503 with no text.
  if (!body && response.ok()) return std::unexpected(body.error());
  return Reply{response.status(), body ? base::to_valid_utf8(*body) : ""};
}

}  // namespace

std::string base_url_of(std::string_view chat_url) {
  // "host/api/v1/api/chat" gives "host/api/v1". Without "/api/" `rfind` returns npos, and the
  // whole URL comes back.
  return std::string(chat_url.substr(0, chat_url.rfind("/api/")));
}

Result<Json> Reply::json() const {
  return base::parse_json(body);
}

Client Client::versioned() const {
  auto client = *this;
  // This replaces the copy's default headers, so any set before are not carried over.
  client.default_headers = {{"x-client-version", platform::deployment().version}};
  return client;
}

Outcome<Reply> Client::post(std::string_view path, const Json& body,
                            const CallOptions& options) const {
  // Kept in a local because the text must outlive the response, which `read_reply` uses up before
  // this returns.
  const auto text = base::dump(body);
  return read_reply(TRY(open(path, text, options)));
}

Outcome<Reply> Client::get(std::string_view path, const CallOptions& options) const {
  return read_reply(TRY(send(*this, path, std::nullopt, options)));
}

Outcome<Response> Client::open(std::string_view path, std::string_view body,
                               const CallOptions& options) const {
  return send(*this, path, body, options);
}

}  // namespace velmar_desktop::backend
