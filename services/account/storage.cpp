/*
 * Keeps users' files as rows of a table and hands them out again. An upload gets a new path, its
 * owner asks for a signed address of that path, and a download needs only the token in that
 * address. The download therefore takes the owner from the token and not from the caller.
 */
#include "services/account/storage.h"

#include "base/hash.h"
#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"

namespace velmar_services {
namespace {

constexpr std::size_t MAX_FILE_BYTES = 50 << 20;
constexpr std::size_t MAX_NAME_BYTES = 200;

/// The client puts the name into an address as it stands.
std::string address_safe(std::string_view name) {
  std::string safe;
  for (const char32_t c : base::Chars(base::cut_bytes(name, MAX_NAME_BYTES))) {
    // A dot is kept only after another character, so no name begins with one: ".my file" becomes
    // "_my_file", and ".." becomes "_.".
    const bool kept = base::is_alphanumeric(c) || c == '-' || (c == '.' && !safe.empty());
    base::append_utf8(safe, kept ? c : U'_');
  }
  return safe;
}

std::string mime_type_of(const Json& body) {
  // A download sends the type as it is stored. "text/html; charset=utf-8" has characters outside
  // the pattern and is stored as "application/octet-stream".
  static const base::Regex MIME_TYPE(R"(^[A-Za-z0-9.+-]+/[A-Za-z0-9.+-]+$)");
  auto type = base::string_or(body, "mimeType");
  return MIME_TYPE.is_match(type) ? type : "application/octet-stream";
}

/// The statement stands on the file's row.
Outcome<base::sqlite::Statement> find_file(base::sqlite::Database& database,
                                           std::string_view columns, const std::string& user_id,
                                           const std::string& path) {
  // Path and user must both match, so another user's file is answered as not found.
  auto row = TRY(
      database.prepare(fmt::format("SELECT {} FROM files WHERE user_id = ? AND path = ?", columns),
                       {user_id, path}));
  if (!TRY(row.step())) return refuse(404, "not_found", "Object not found");
  return row;
}

}  // namespace

Outcome<Reply> upload_file(const Call& call) {
  const auto body = TRY(call.request.object());
  const auto name = TRY(required_text(body, "filename"));
  const auto data = base::get_string(body, "data");
  auto content = data ? base::base64_decode(*data) : std::nullopt;
  if (!content) return bad_request("\"data\" must be Base64");
  // Measured after decoding; exactly 52,428,800 bytes still pass.
  if (content->size() > MAX_FILE_BYTES) return refuse(413, "too_large", "The file is over 50 MB");

  const auto& user_id = call.caller.user_id;
  // The UUID keeps two uploads of the same name apart.
  const auto path = fmt::format("{}/{}/{}", user_id, base::uuid_v4(), address_safe(name));
  // The INSERT names no columns, so the values must keep the order of the table.
  const base::sqlite::Values file{user_id, path, mime_type_of(body),
                                  base::sqlite::Blob{std::move(*content)}};
  TRY(call.store.lock()->run("INSERT INTO files VALUES (?, ?, ?, ?)", file));
  return Reply::json({{"storagePath", path}});
}

Outcome<Reply> sign_file_url(const Call& call) {
  const auto seconds = base::get_u64(TRY(call.request.object()), "expiresIn");
  if (!seconds) return bad_request("\"expiresIn\" must be a number of seconds");
  const auto database = call.store.lock();
  // Selects a constant, since only the file's existence for this caller matters here.
  TRY(find_file(*database, "1", call.caller.user_id, call.rest));

  // The sum stops at the largest number instead of wrapping into the past. With 0 seconds the
  // token is expired at once, as verify refuses a time equal to now.
  const auto token = call.signer.sign({{"owner", call.caller.user_id}, {"file", call.rest}},
                                      base::saturating_add(base::unix_seconds(), *seconds));
  return Reply::json(
      {{"signedURL", fmt::format("/object/sign/files/{}?token={}", call.rest, token)}});
}

Outcome<Reply> download_file(const Call& call) {
  const auto claims = call.signer.verify(call.request.param("token"));
  if (!claims) return refuse(401, "invalid_token", claims.error());
  // Also refuses a token that was signed without the claim "file".
  if (base::get_string(*claims, "file") != call.rest) {
    return refuse(401, "invalid_token", "The token is not for this file");
  }
  const auto owner = base::string_or(*claims, "owner");
  const auto database = call.store.lock();
  const auto file = TRY(find_file(*database, "mime_type, content", owner, call.rest));
  // A stored page must not run as one of this origin.
  return Reply{
      .content_type = std::string(file.bytes(0)),
      .body = std::string(file.bytes(1)),
      .headers = {{"Content-Security-Policy", "sandbox"}, {"X-Content-Type-Options", "nosniff"}}};
}

}  // namespace velmar_services
