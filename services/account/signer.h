#pragma once

#include "base/files.h"
#include "base/json.h"

namespace velmar_services {

/// Makes and checks JSON Web Tokens (HS256).
class Signer {
 public:
  /// Reads the secret from the folder, and makes it on the first start.
  static Result<Signer> open(const fs::path& folder);

  /// `expiry` is in seconds since the epoch, and becomes the claim "exp".
  std::string sign(Json claims, std::uint64_t expiry) const;
  /// The claims of a token that was signed here and has not expired.
  Result<Json> verify(std::string_view token) const;

 private:
  explicit Signer(std::string secret) : secret_(std::move(secret)) {}
  std::string signature_of(std::string_view text) const;

  std::string secret_;
};

}  // namespace velmar_services
