/*
 * Wraps libsodium for digests, encodings and random bytes, and computes SipHash-1-3 by hand. Input
 * reaches the library through raw, and output is written straight into strings that are sized
 * beforehand. Sha256 keeps the library's state in its own buffer between calls: the constructor
 * prepares it, add feeds it and finish closes it.
 */
#include "base/hash.h"

#include <array>
#include <bit>
#include <cstring>

#include <sodium.h>

namespace base {
namespace {

// An empty view may hold a null pointer, so a valid one stands in for it.
const unsigned char* raw(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.empty() ? "" : bytes.data());
}

unsigned char* raw_output(std::string& bytes) {
  return reinterpret_cast<unsigned char*>(bytes.data());
}

int sodium_variant(Base64 variant) {
  return variant == Base64::Standard ? sodium_base64_VARIANT_ORIGINAL
                                     : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

struct SipState {
  void round() {
    v[0] += v[1];
    v[2] += v[3];
    v[1] = std::rotl(v[1], 13) ^ v[0];
    v[3] = std::rotl(v[3], 16) ^ v[2];
    v[0] = std::rotl(v[0], 32) + v[3];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17) ^ v[2];
    v[3] = std::rotl(v[3], 21) ^ v[0];
    v[2] = std::rotl(v[2], 32);
  }

  void absorb(std::uint64_t word) {
    v[3] ^= word;
    round();
    v[0] ^= word;
  }

  std::array<std::uint64_t, 4> v = {0x736f6d6570736575, 0x646f72616e646f6d, 0x6c7967656e657261,
                                    0x7465646279746573};
};

// Takes at most 8 bytes; with fewer, the upper bytes of the word stay zero.
std::uint64_t little_endian(std::string_view bytes) {
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t word = 0;
  std::memcpy(&word, raw(bytes), bytes.size());
  return word;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(raw_output(digest), raw(bytes), bytes.size());
  return digest;
}

Sha256::Sha256() {
  // The class reserves plain bytes for the state, so a library whose state outgrows them must fail
  // to build here.
  static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(state_));
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::add(std::string_view bytes) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_), raw(bytes),
                            bytes.size());
}

std::string Sha256::finish() {
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), raw_output(digest));
  return digest;
}

std::uint64_t siphash13(std::string_view bytes) {
  const std::uint64_t size = bytes.size();
  SipState state;
  for (; bytes.size() >= 8; bytes.remove_prefix(8)) state.absorb(little_endian(bytes.substr(0, 8)));
  // The last word is absorbed even when no bytes are left over. Its top byte is the size modulo
  // 256: of 11 bytes, 3 remain for the low end and 11 goes on top.
  state.absorb(little_endian(bytes) | size << 56);
  state.v[2] ^= 0xFF;
  for (int i = 0; i < 3; ++i) state.round();
  return state.v[0] ^ state.v[1] ^ state.v[2] ^ state.v[3];
}

std::uint64_t text_hash(std::string_view text) {
  return siphash13(std::string(text) + '\xFF');
}

std::string to_hex(std::string_view bytes) {
  std::string text(bytes.size() * 2, '\0');
  // The extra byte is the string's own terminator, where libsodium writes its final zero.
  sodium_bin2hex(text.data(), text.size() + 1, raw(bytes), bytes.size());
  return text;
}

std::string base64_encode(std::string_view bytes, Base64 variant) {
  const int kind = sodium_variant(variant);
  std::string text(sodium_base64_encoded_len(bytes.size(), kind) - 1, '\0');
  sodium_bin2base64(text.data(), text.size() + 1, raw(bytes), bytes.size(), kind);
  return text;
}

std::optional<std::string> base64_decode(std::string_view text, Base64 variant) {
  if (text.empty()) return "";
  // An upper bound: 7 characters get room for 6 bytes and decode to 5.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  // With no characters to ignore and no end pointer, a space, a line break or anything left unread
  // makes the decoding fail.
  if (sodium_base642bin(raw_output(bytes), bytes.size(), text.data(), text.size(), nullptr, &size,
                        nullptr, sodium_variant(variant)) != 0) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

std::string random_bytes(std::size_t count) {
  [[maybe_unused]] static const int initialised = sodium_init();
  std::string bytes(count, '\0');
  randombytes_buf(bytes.data(), count);
  return bytes;
}

std::string uuid_v4() {
  auto bytes = random_bytes(16);
  // Version 4 goes into the upper half of byte 6 and the variant bits 10 into the top of byte 8:
  // 0xFF becomes 0x4F and 0xBF.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  auto text = to_hex(bytes);
  // From the right, so that an insertion does not shift the positions still to come.
  for (const int at : {20, 16, 12, 8}) text.insert(at, 1, '-');
  return text;
}

}  // namespace base
