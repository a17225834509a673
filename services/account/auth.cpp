/*
 * Signs users in by one-time code and manages the sessions that follow. send_code makes an account
 * where that is allowed and issues a code, and verify_code trades a right code for a row in
 * `sessions` and a pair of tokens. refresh_session gives out a new access token for the same row,
 * and sign_out deletes rows. authenticate looks for the row on each call, so a deleted session
 * ends its access tokens before they expire.
 */
#include "services/account/auth.h"

#include <cstdio>

#include "base/hash.h"
#include "base/regex.h"
#include "base/text.h"

namespace velmar_services {
namespace {

constexpr std::uint64_t TOKEN_SECONDS = 3600;
constexpr std::size_t REFRESH_TOKEN_BYTES = 32;
constexpr std::size_t MAX_EMAIL_BYTES = 254;
/// Far beyond what one machine's users need.
constexpr std::int64_t MAX_ACCOUNTS = 1000;
constexpr const char* ROLE = "authenticated";
constexpr const char* BAD_TOKEN = "PGRST301";

/// The address is printed on a terminal, so it holds no control characters.
Outcome<std::string> email_of(const Json& body) {
  static const base::Regex ADDRESS(R"(^[^@\s\p{C}]+@[^@\s\p{C}]+$)");
  auto email = base::to_lower(base::trim(base::string_or(body, "email")));
  if (email.size() > MAX_EMAIL_BYTES || !ADDRESS.is_match(email)) {
    return refuse(400, "validation_failed", "Unable to validate email address: invalid format");
  }
  return email;
}

Outcome<bool> has_row(Store& store, std::string_view sql, const base::sqlite::Values& values) {
  // The lock is held until the step is done, since the statement runs on the locked database.
  const auto database = store.lock();
  return TRY(TRY(database->prepare_kept(sql, values)).step());
}

/// Any caller on the machine may ask, and each account's first code is a line on the terminal.
Outcome<> create_account(const Call& call, const std::string& email) {
  // One lock spans the count and the insertion, so that two requests cannot both take the last
  // place.
  const auto database = call.store.lock();
  auto count = TRY(database->prepare("SELECT count(*) FROM users"));
  TRY(count.step());
  if (count.integer(0) >= MAX_ACCOUNTS) {
    return refuse(403, "signup_disabled", "No more accounts can be made here.");
  }
  // Admission uses up a place in the rate limit, so it is asked for only after the total has been
  // found to allow another account.
  if (!call.codes.admit_account()) {
    return refuse(429, "over_request_rate_limit",
                  "Too many accounts were made. Please try again in a minute.");
  }
  // Another request may have added the same address since send_code looked for it. The insertion
  // then does nothing, and the request goes on with the account that exists.
  TRY(database->run("INSERT INTO users VALUES (?, ?, ?) ON CONFLICT (email) DO NOTHING",
                    {base::uuid_v4(), email, database->next_time()}));
  return {};
}

std::unexpected<Refusal> refuse_wait(const SignInCodes::Wait& wait) {
  // No time left to state means that the limit of wrong codes is reached for good, so the reply
  // names no time to retry.
  if (!wait.left) {
    return refuse(429, "over_request_rate_limit",
                  "Too many wrong codes were entered for this address.");
  }
  // Minutes are rounded up, so that nobody is told to come back too early: 61 seconds read as 2
  // minutes, while the header keeps the exact 61.
  const auto minutes = std::chrono::ceil<std::chrono::minutes>(*wait.left).count();
  auto refusal =
      refuse(429, "over_request_rate_limit",
             fmt::format("Too many wrong codes were entered. Please try again in {} minute{}.",
                         minutes, minutes == 1 ? "" : "s"));
  refusal.error().headers.emplace_back("Retry-After", std::to_string(wait.left->count()));
  return refusal;
}

// The store holds this hash and not the token. It has no salt, because a session is found by
// hashing the presented token again and comparing for equality.
std::string hash_of(std::string_view refresh_token) {
  return base::to_hex(base::sha256(refresh_token));
}

/// The session of a refresh token, with a new access token.
Outcome<Reply> session_reply(const Call& call, const std::string& refresh_token) {
  const auto database = call.store.lock();
  auto row =
      TRY(database->prepare("SELECT sessions.id, users.id, email, created_at FROM sessions "
                            "JOIN users ON users.id = user_id WHERE refresh_token_hash = ?",
                            {hash_of(refresh_token)}));
  // A token that was never issued and one whose session was signed out look the same here.
  if (!TRY(row.step())) {
    return refuse(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  }
  // The column numbers follow the SELECT above: session, user, email, time of creation.
  const Json user{{"id", row.bytes(1)},
                  {"email", row.bytes(2)},
                  {"created_at", row.bytes(3)},
                  {"aud", ROLE},
                  {"role", ROLE},
                  {"app_metadata", {{"provider", "email"}}},
                  {"user_metadata", Json::object()}};
  // Read once, so that the expiry in the token and the one in the reply agree.
  const auto now = base::unix_seconds();
  // authenticate reads "sub" and "session_id" back from the token, so these names must change in
  // both places together.
  const Json claims{
      {"sub", row.bytes(1)}, {"session_id", row.bytes(0)}, {"role", ROLE}, {"iat", now}};
  return Reply::json({{"access_token", call.signer.sign(claims, now + TOKEN_SECONDS)},
                      {"token_type", "bearer"},
                      {"expires_in", TOKEN_SECONDS},
                      {"expires_at", now + TOKEN_SECONDS},
                      {"refresh_token", refresh_token},
                      {"user", user}});
}

}  // namespace

Outcome<Caller> authenticate(const Call& call) {
  const auto header = call.request.header("authorization");
  // A header without the "Bearer " prefix is verified as an empty token.
  const auto claims = call.signer.verify(base::strip_prefix(header, "Bearer ").value_or(""));
  if (!claims) return refuse(401, BAD_TOKEN, claims.error());

  Caller caller{base::string_or(*claims, "sub"), base::string_or(*claims, "session_id")};
  // A valid signature is not enough, since a signed token cannot be recalled. The row must also
  // belong to the user whom the token names.
  const bool live = TRY(has_row(call.store, "SELECT 1 FROM sessions WHERE id = ? AND user_id = ?",
                                {caller.session_id, caller.user_id}));
  if (!live) return refuse(401, BAD_TOKEN, "The session has ended");
  return caller;
}

Outcome<Reply> send_code(const Call& call) {
  const auto body = TRY(call.request.object());
  const auto email = TRY(email_of(body));
  const bool known = TRY(has_row(call.store, "SELECT 1 FROM users WHERE email = ?", {email}));
  if (!known) {
    // The flag matters only for unknown addresses, and leaving it out means no.
    if (!base::get_bool(body, "create_user").value_or(false)) {
      return refuse(422, "otp_disabled", "Signups not allowed for otp");
    }
    TRY(create_account(call, email));
  }

  // There are three outcomes: a wait, a new code, or no new code because the most that may be
  // pending already are.
  const auto code = call.codes.issue(email, call.request.peer);
  if (!code) return refuse_wait(code.error());
  // Without a new code, those sent earlier are still valid: the request has what it asked for.
  if (*code) {
    fmt::print("Sign-in code for {}: {}\n", email, **code);
    // Output to a pipe or file is buffered, and without the flush the code might appear only much
    // later.
    std::fflush(stdout);
  }
  return Reply::json(Json::object());
}

Outcome<Reply> verify_code(const Call& call) {
  const auto body = TRY(call.request.object());
  const auto email = TRY(email_of(body));
  // Success clears all the codes pending for the address, so none of them can open a second
  // session.
  const auto right = call.codes.redeem(email, base::string_or(body, "token"), call.request.peer);
  if (!right) return refuse_wait(right.error());
  if (!*right) return refuse(403, "otp_expired", "The code has expired or is invalid");
  const auto refresh_token = base::to_hex(base::random_bytes(REFRESH_TOKEN_BYTES));
  // The user's id is looked up within the insertion. The lock ends with this statement, before
  // session_reply takes it again.
  TRY(call.store.lock()->run("INSERT INTO sessions SELECT ?, id, ? FROM users WHERE email = ?",
                             {base::uuid_v4(), hash_of(refresh_token), email}));
  return session_reply(call, refresh_token);
}

Outcome<Reply> refresh_session(const Call& call) {
  if (call.request.param("grant_type") != "refresh_token") {
    return bad_request("The only grant type is \"refresh_token\"");
  }
  return session_reply(call, base::string_or(TRY(call.request.object()), "refresh_token"));
}

// Works on `call.caller`, which must already hold the ids of an authenticated request. Deleting a
// row ends the refresh token as well as the access tokens of that session.
Outcome<Reply> sign_out(const Call& call) {
  const auto scope = call.request.param("scope");
  if (scope == "local") {
    TRY(call.store.lock()->run("DELETE FROM sessions WHERE id = ?", {call.caller.session_id}));
  } else if (scope.empty() || scope == "global") {
    TRY(call.store.lock()->run("DELETE FROM sessions WHERE user_id = ?", {call.caller.user_id}));
  } else {
    return bad_request("The scope is \"global\" or \"local\"");
  }
  return Reply{.status = 204};
}

}  // namespace velmar_services
