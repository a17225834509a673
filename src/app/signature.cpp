/*
 * Checks a signature in two steps: one over the data, the other over the first signature joined
 * with the trusted comment. Key and signature files are both decoded into lines, and their second
 * lines are cut into packets of the same layout. The comment is returned only when both steps
 * succeed, so a caller may rely on its text as much as on the data.
 */
#include "app/signature.h"

#include <sodium.h>

#include "base/hash.h"
#include "base/text.h"

namespace velmar_desktop::app {
namespace {

constexpr std::size_t ALGORITHM_BYTES = 2;
constexpr std::size_t KEY_ID_BYTES = 8;
/// The other one, "Ed", signs the data itself.
constexpr std::string_view PREHASHED = "ED";

/// A key or a signature, as the second line of its file has it.
struct Packet {
  std::string algorithm;
  std::string key_id;
  std::string value;
};

// Text that is not base64 becomes empty, which packet_of then refuses for its lack of lines.
std::vector<std::string> file_lines(std::string_view encoded) {
  const auto text = base::base64_decode(base::trim(encoded)).value_or("");
  const auto lines = base::lines(text);
  return {lines.begin(), lines.end()};
}

std::optional<Packet> packet_of(const std::vector<std::string>& lines, std::size_t value_bytes) {
  const auto bytes = lines.size() < 2 ? "" : base::base64_decode(lines[1]).value_or("");
  // The exact length makes the cuts below fit: 2 + 8 + 32 = 42 bytes for a key, and 2 + 8 + 64 =
  // 74 for a signature.
  if (bytes.size() != ALGORITHM_BYTES + KEY_ID_BYTES + value_bytes) return std::nullopt;
  return Packet{bytes.substr(0, ALGORITHM_BYTES), bytes.substr(ALGORITHM_BYTES, KEY_ID_BYTES),
                bytes.substr(ALGORITHM_BYTES + KEY_ID_BYTES)};
}

const unsigned char* raw(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::string blake2b(std::string_view data) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), raw(data),
                     data.size(), nullptr, 0);
  return digest;
}

bool is_signed(std::string_view message, std::string_view signature, const Packet& key) {
  // The library reads a fixed 64 bytes, so a shorter signature must not reach it. The key's length
  // was settled by packet_of.
  return signature.size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(raw(signature), raw(message), message.size(),
                                     raw(key.value)) == 0;
}

}  // namespace

Result<std::string> verify_signature(std::string_view data, std::string_view signature,
                                     std::string_view public_key) {
  // A negative result is a failure; a repeated call gives 1 and is fine.
  if (sodium_init() < 0) return std::unexpected("Signatures cannot be checked");
  const auto key = packet_of(file_lines(public_key), crypto_sign_PUBLICKEYBYTES);
  if (!key) return std::unexpected("No valid public key for updates is configured");

  const auto lines = file_lines(signature);
  const auto packet = packet_of(lines, crypto_sign_BYTES);
  const auto comment =
      lines.size() < 4 ? std::nullopt : base::strip_prefix(lines[2], "trusted comment: ");
  if (!packet || !comment) return std::unexpected("The signature is malformed");
  if (packet->key_id != key->key_id) return std::unexpected("The signature is from another key");

  const bool data_signed = packet->algorithm == PREHASHED
                               ? is_signed(blake2b(data), packet->value, *key)
                               : is_signed(data, packet->value, *key);
  // Signing the signature's bytes along with the comment ties the two together: a comment from
  // another signature by the same key would not match.
  const bool comment_signed = is_signed(packet->value + std::string(*comment),
                                        base::base64_decode(lines[3]).value_or(""), *key);
  if (!data_signed || !comment_signed) return std::unexpected("The signature does not match");
  return std::string(*comment);
}

}  // namespace velmar_desktop::app
