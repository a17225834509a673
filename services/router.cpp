/*
 * Decides which endpoint answers a request, and words each result as a reply. `admit` runs `judge`
 * on the head to learn how long the body may be; `route` runs it again through `dispatch`, then
 * calls the endpoint with the body. Nothing is kept between the two calls, so each stands on its
 * own. Both send their refusals through `reply_of` and then `finished`, so that a page of the
 * application can read an error as well as an answer.
 */
#include "services/router.h"

#include "base/log.h"
#include "base/text.h"
#include "embedded/pages/privacy.txt.h"
#include "embedded/pages/terms.txt.h"
#include "services/account/auth.h"
#include "services/account/functions.h"
#include "services/account/rest.h"
#include "services/account/storage.h"
#include "services/backend/chat.h"
#include "services/backend/search.h"
#include "services/backend/texts.h"

namespace velmar_services {
namespace {

constexpr base::Logger LOG("velmar_services");
constexpr const char* APP_ORIGIN = "velmar-app://localhost";
/// Sign-in and the account's functions take a few short fields.
constexpr std::size_t SMALL_BODY_BYTES = 8 << 10;
/// Holds an upload of 50 MB in Base64, or a long conversation with its pictures.
constexpr std::size_t LARGE_BODY_BYTES = 72 << 20;

Outcome<Reply> choose_route(const Call&) {
  return Reply::json({{"model", "medium"},
                      {"context_mode", "full"},
                      {"connector_tools", Json::array()},
                      {"connector_tool_names", Json::array()},
                      {"services", Json::array()},
                      {"output_format", nullptr}});
}

Outcome<Reply> list_connections(const Call&) {
  return Reply::json({{"connections", Json::array()}});
}

Outcome<Reply> execute_connector(const Call&) {
  return refuse(404, "not_found", "No services are connected");
}

Outcome<Reply> push_notice(const Call&) {
  return Reply::json({{"sent", false}});
}

Outcome<Reply> offer_no_update(const Call&) {
  return Reply{.status = 204};
}

// The text is a template argument, so each page gets a plain function of its own, which fits the
// pointer in `Route`.
template <const std::string_view& TEXT>
Outcome<Reply> show_page(const Call&) {
  return Reply{.content_type = "text/plain; charset=utf-8", .body = std::string(TEXT)};
}

// An `Open` route is answered without a look at the token, and its endpoint gets an empty
// `Caller`.
enum class Access { Open, SignedIn };

struct Route {
  std::string_view method;
  /// With a final "/", it stands for all paths below it.
  std::string_view path;
  Outcome<Reply> (*answer)(const Call&);
  // A row of the table that names no access needs a token, so forgetting it closes an endpoint
  // rather than opening it.
  Access access = Access::SignedIn;
  std::size_t max_body_bytes = LARGE_BODY_BYTES;
};

/// The first that fits holds.
constexpr Route ROUTES[] = {
    {"POST", "/auth/v1/otp", send_code, Access::Open, SMALL_BODY_BYTES},
    {"POST", "/auth/v1/verify", verify_code, Access::Open, SMALL_BODY_BYTES},
    {"POST", "/auth/v1/token", refresh_session, Access::Open, SMALL_BODY_BYTES},
    {"POST", "/auth/v1/logout", sign_out, Access::SignedIn, SMALL_BODY_BYTES},
    {"GET", "/rest/v1/", read_rows},
    {"POST", "/rest/v1/", insert_rows},
    {"PATCH", "/rest/v1/", update_rows},
    {"DELETE", "/rest/v1/", delete_rows},
    {"POST", "/storage/v1/object/sign/files/", sign_file_url},
    {"GET", "/storage/v1/object/sign/files/", download_file, Access::Open, 0},
    {"POST", "/functions/v1/export-data", export_data, Access::SignedIn, SMALL_BODY_BYTES},
    {"POST", "/functions/v1/delete-account", delete_account, Access::SignedIn, SMALL_BODY_BYTES},
    {"GET", "/terms", show_page<embedded::pages_terms_txt>, Access::Open, 0},
    {"GET", "/privacy", show_page<embedded::pages_privacy_txt>, Access::Open, 0},
    {"GET", "/updates/latest.json", offer_no_update, Access::Open, 0},
    {"POST", "/api/chat", relay_chat},
    {"POST", "/api/update-message-content", update_message_content},
    {"POST", "/api/route", choose_route},
    {"POST", "/api/search", search_web},
    {"POST", "/api/files/upload", upload_file},
    {"GET", "/api/connectors/connections", list_connections},
    {"POST", "/api/connectors/execute", execute_connector},
    {"POST", "/api/push-notify", push_notice},
    {"POST", "/api/", write_text},
};

/// A request that may be answered: its route, and who calls where that needs a token. A
/// preflight has no route.
struct Judged {
  // Points into `ROUTES`, which lives as long as the program, so it may be kept after `judge`
  // returns.
  const Route* route = nullptr;
  Caller caller;
};

/// Judges a request by its head alone.
Outcome<Judged> judge(const Services& services, const Request& request) {
  // A request without an origin goes on, since programs other than browsers need not send one; it
  // still needs a token where the route asks for it.
  const auto origin = request.header("origin");
  if (!origin.empty() && origin != APP_ORIGIN) {
    return refuse(403, "forbidden", "Only the application may call from a page");
  }
  // Comes before the search and the token check: the table has no row for this method, and
  // browsers send a preflight without the token.
  if (request.method == "OPTIONS") return Judged{};
  // The method must fit too, and order matters: POST /api/chat finds its own row, and only a POST
  // below /api/ that no earlier row takes reaches `write_text`. A new /api/ row for POST must
  // therefore stand above that one.
  const auto* found = std::ranges::find_if(ROUTES, [&](const Route& route) {
    return route.method == request.method &&
           (route.path.ends_with('/') ? request.path.starts_with(route.path)
                                      : request.path == route.path);
  });
  if (found == std::end(ROUTES)) return refuse(404, "not_found", "No such endpoint");
  Judged judged{found, {}};
  if (found->access == Access::SignedIn) {
    // The caller is what is being sought and the rest of the path is not needed yet, so both are
    // left empty.
    judged.caller = TRY(authenticate(Call{services, request, {}, {}}));
  }
  return judged;
}

/// Each half words a refusal as its clients read it.
Reply reply_of(const Refusal& refusal, const Request& request) {
  if (refusal.status >= 500) LOG.warn("{}: {}", request.path, refusal.message);
  const auto& code = refusal.code;
  if (refusal.is_plain) {
    return {.status = refusal.status,
            .content_type = "text/plain; charset=utf-8",
            .body = refusal.message,
            .headers = refusal.headers};
  }
  // Paths below /api/ get the error nested under "error"; the others get it flat, with the code
  // under two names.
  auto reply = Reply::json(
      request.path.starts_with("/api/")
          ? Json{{"type", "error"}, {"error", {{"type", code}, {"message", refusal.message}}}}
          : Json{{"code", code}, {"error_code", code}, {"message", refusal.message}},
      refusal.status);
  reply.headers = refusal.headers;
  return reply;
}

// Allows whatever headers the browser asks for, as `judge` has turned other origins away by now.
// The browser may reuse the answer for 600 seconds, ten minutes. `finished` adds the origin,
// without which it would not count.
Reply preflight(const Request& request) {
  return {.status = 204,
          .headers = {
              {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE"},
              {"Access-Control-Allow-Headers", request.header("access-control-request-headers")},
              {"Access-Control-Max-Age", "600"},
          }};
}

Outcome<Reply> dispatch(const Services& services, const Request& request) {
  const auto judged = TRY(judge(services, request));
  if (judged.route == nullptr) return preflight(request);
  const auto& route = *judged.route;
  // Holds the limit here too, whatever the caller let through: with 8 << 10, a body of 8192 bytes
  // passes and one of 8193 is refused.
  if (request.body.size() > route.max_body_bytes) {
    return refuse(413, "too_large", "The body is too long");
  }
  // The endpoint gets what follows the route's path: "items" for /rest/v1/items, and nothing where
  // the path fits exactly. The match has shown that the path is at least that long.
  return route.answer(
      Call{services, request, judged.caller, request.path.substr(route.path.size())});
}

/// With the headers that every reply of the services has.
Reply finished(Reply reply, const Request& request) {
  // Another origin gets its 403 without this header, so its browser keeps the reply from the page.
  if (request.header("origin") == APP_ORIGIN) {
    reply.headers.emplace_back("Access-Control-Allow-Origin", APP_ORIGIN);
  }
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

}  // namespace

std::expected<std::size_t, Reply> admit(const Services& services, const Request& request) {
  const auto judged = judge(services, request);
  if (!judged) return std::unexpected(finished(reply_of(judged.error(), request), request));
  // A preflight has no body to read, hence 0.
  return judged->route == nullptr ? 0 : judged->route->max_body_bytes;
}

Reply route(const Services& services, const Request& request) {
  auto answer = dispatch(services, request);
  return finished(answer ? std::move(*answer) : reply_of(answer.error(), request), request);
}

}  // namespace velmar_services
