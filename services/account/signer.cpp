/*
 * Signs claims as a token of three Base64 parts joined by dots, and checks such tokens again. One
 * secret, kept in a file and read by open, serves both, so tokens outlive a restart but not the
 * loss of that file.
 */
#include "services/account/signer.h"

#include <sodium.h>

#include "base/hash.h"
#include "base/text.h"
#include "services/settings.h"

namespace velmar_services {
namespace {

constexpr auto ENCODING = base::Base64::UrlUnpadded;
constexpr std::string_view HEADER = R"({"alg":"HS256","typ":"JWT"})";

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // sodium_memcmp takes one length for both texts, so the sizes are compared first. Its time does
  // not tell where they differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Result<Signer> Signer::open(const fs::path& folder) {
  TRY(keep_data_private(folder));
  const auto file = folder / "token-secret";
  // An existing file is not replaced, since a new secret would void the tokens signed before.
  if (!base::path_exists(file)) {
    TRY(base::write_file_atomic(file, base::random_bytes(crypto_auth_hmacsha256_KEYBYTES),
                                {.permissions = 0600}));
  }
  auto secret = TRY(base::read_file(file));
  if (secret.size() != crypto_auth_hmacsha256_KEYBYTES) {
    return fail("{} is damaged; delete it to have a new one made", base::path_text(file));
  }
  return Signer(std::move(secret));
}

std::string Signer::signature_of(std::string_view text) const {
  std::string digest(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256(reinterpret_cast<unsigned char*>(digest.data()), bytes_of(text),
                         text.size(), bytes_of(secret_));
  return base::base64_encode(digest, ENCODING);
}

std::string Signer::sign(Json claims, std::uint64_t expiry) const {
  claims["exp"] = expiry;
  const auto text = base::base64_encode(HEADER, ENCODING) + "." +
                    base::base64_encode(base::dump(claims), ENCODING);
  return text + "." + signature_of(text);
}

Result<Json> Signer::verify(std::string_view token) const {
  const auto parts = base::split(token, ".");
  // The signature covers everything before the last dot, "h.c" in "h.c.s". It is checked before
  // the claims are parsed, and the header's "alg" is not consulted.
  if (parts.size() != 3 ||
      !equal_in_constant_time(parts[2], signature_of(token.substr(0, token.rfind('.'))))) {
    return fail("The token is not valid");
  }
  auto claims = TRY(base::parse_json(base::base64_decode(parts[1], ENCODING).value_or("")));
  // A token ends at the very second named in "exp", and one without it counts as expired.
  if (base::get_u64(claims, "exp").value_or(0) <= base::unix_seconds()) {
    return fail("The token has expired");
  }
  return claims;
}

}  // namespace velmar_services
