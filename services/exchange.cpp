/*
 * Turns failed checks and database errors into refusals, and JSON values into replies. A body
 * passes through `object_of` first, which lets only an object on, and `required_text` then takes
 * single fields from it; both refuse with a 400 through `bad_request`.
 */
#include "services/exchange.h"

#include "base/text.h"

namespace velmar_services {
namespace {

/// With the SQLSTATE codes that the tables' client knows.
Refusal refusal_of(const base::sqlite::Error& error) {
  using enum base::sqlite::Error::Kind;
  // Clashes with other rows answer 409 and a value that breaks another constraint 400; whatever is
  // left counts as the services' own failure, 500, which the router also logs.
  switch (error.kind) {
    case Duplicate: return {409, "23505", error.message};
    case ForeignKey: return {409, "23503", error.message};
    case Constraint: return {400, "23514", error.message};
    default: return {500, "database_error", error.message};
  }
}

}  // namespace

// `refusal_of` builds its result with the constructor of three fields, so this one does not call
// itself.
Refusal::Refusal(const base::sqlite::Error& error) : Refusal(refusal_of(error)) {}

std::unexpected<Refusal> refuse(int status, std::string code, std::string message) {
  return std::unexpected(Refusal(status, std::move(code), std::move(message)));
}

std::string Request::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

// `params` may hold a name several times; `find` then gives one of the values, without promising
// which.
std::string Request::param(const std::string& name) const {
  const auto found = params.find(name);
  return found == params.end() ? "" : found->second;
}

Outcome<Json> Request::object_of(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return bad_request("The body is not JSON: {}", value.error());
  if (!value->is_object()) return bad_request("The body must be a JSON object");
  return std::move(*value);
}

Outcome<std::string> required_text(const Json& body, std::string_view key) {
  auto text = base::string_or(body, key);
  if (base::is_blank(text)) return bad_request("\"{}\" must be a text that is not blank", key);
  return text;
}

Reply Reply::json(const Json& value, int status) {
  return {.status = status, .content_type = "application/json", .body = base::dump(value)};
}

}  // namespace velmar_services
