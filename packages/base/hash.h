#pragma once

/// Hashes, encodings and random ids. Bytes travel in `std::string`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

/// The 32 bytes of the digest.
std::string sha256(std::string_view bytes);

/// The same digest, of bytes given a part at a time.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  /// The 32 bytes of the digest of all that was added. Once only.
  std::string finish();

 private:
  alignas(16) unsigned char state_[128];
};
/// SipHash-1-3 with a key of zeros: stable across runs, and no protection against an attacker.
std::uint64_t siphash13(std::string_view bytes);
/// The hash that names cache files: `siphash13` of the text followed by the byte 0xFF.
std::uint64_t text_hash(std::string_view text);

std::string to_hex(std::string_view bytes);

enum class Base64 { Standard, UrlUnpadded };
std::string base64_encode(std::string_view bytes, Base64 variant = Base64::Standard);
std::optional<std::string> base64_decode(std::string_view text, Base64 variant = Base64::Standard);

/// From the system's secure generator.
std::string random_bytes(std::size_t count);
std::string uuid_v4();

}  // namespace base
