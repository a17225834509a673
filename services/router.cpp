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
constexpr std::size_t MAX_OPEN_BODY_BYTES = 64 << 10;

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

template <const std::string_view& TEXT>
Outcome<Reply> show_page(const Call&) {
  return Reply{.content_type = "text/plain; charset=utf-8", .body = std::string(TEXT)};
}

enum class Access { Open, SignedIn };

struct Route {
  std::string_view method;
  /// With a final "/", it stands for all paths below it.
  std::string_view path;
  Outcome<Reply> (*answer)(const Call&);
  Access access = Access::SignedIn;
};

/// The first that fits holds.
constexpr Route ROUTES[] = {
    {"POST", "/auth/v1/otp", send_code, Access::Open},
    {"POST", "/auth/v1/verify", verify_code, Access::Open},
    {"POST", "/auth/v1/token", refresh_session, Access::Open},
    {"POST", "/auth/v1/logout", sign_out},
    {"GET", "/rest/v1/", read_rows},
    {"POST", "/rest/v1/", insert_rows},
    {"PATCH", "/rest/v1/", update_rows},
    {"DELETE", "/rest/v1/", delete_rows},
    {"POST", "/storage/v1/object/sign/files/", sign_file_url},
    {"GET", "/storage/v1/object/sign/files/", download_file, Access::Open},
    {"POST", "/functions/v1/export-data", export_data},
    {"POST", "/functions/v1/delete-account", delete_account},
    {"GET", "/terms", show_page<embedded::pages_terms_txt>, Access::Open},
    {"GET", "/privacy", show_page<embedded::pages_privacy_txt>, Access::Open},
    {"GET", "/updates/latest.json", offer_no_update, Access::Open},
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

Outcome<Reply> dispatch(const Services& services, const Request& request) {
  const auto* found = std::ranges::find_if(ROUTES, [&](const Route& route) {
    return route.method == request.method &&
           (route.path.ends_with('/') ? request.path.starts_with(route.path)
                                      : request.path == route.path);
  });
  if (found == std::end(ROUTES)) return refuse(404, "not_found", "No such endpoint");

  Call call{services, request, {}, request.path.substr(found->path.size())};
  if (found->access == Access::SignedIn) {
    call.caller = TRY(authenticate(call));
  } else if (request.body.size() > MAX_OPEN_BODY_BYTES) {
    return refuse(413, "too_large", "The body is too long");
  }
  return found->answer(call);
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
  auto reply = Reply::json(
      request.path.starts_with("/api/")
          ? Json{{"type", "error"}, {"error", {{"type", code}, {"message", refusal.message}}}}
          : Json{{"code", code}, {"error_code", code}, {"message", refusal.message}},
      refusal.status);
  reply.headers = refusal.headers;
  return reply;
}

Reply preflight(const Request& request) {
  return {.status = 204,
          .headers = {
              {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE"},
              {"Access-Control-Allow-Headers", request.header("access-control-request-headers")},
              {"Access-Control-Max-Age", "600"},
          }};
}

}  // namespace

Reply route(const Services& services, const Request& request) {
  const auto origin = request.header("origin");
  if (!origin.empty() && origin != APP_ORIGIN) {
    return reply_of({403, "forbidden", "Only the application may call from a page"}, request);
  }
  auto answer = request.method == "OPTIONS" ? preflight(request) : dispatch(services, request);
  auto reply = answer ? std::move(*answer) : reply_of(answer.error(), request);
  if (!origin.empty()) reply.headers.emplace_back("Access-Control-Allow-Origin", APP_ORIGIN);
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

}  // namespace velmar_services
