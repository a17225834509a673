#pragma once

/// How the services prove on loopback that they are the user's own: a key pair and a certificate
/// for it that they make in their private folder, which only the user's own programs can read.
/// The application trusts that certificate alone at the services' address.

#include <chrono>
#include <memory>

#include <sys/types.h>

#include "base/files.h"

struct ssl_st;
struct ssl_ctx_st;

namespace velmar_services {

/// In the services' folder. The key never leaves the folder; the certificate is what clients pin.
inline constexpr const char* TLS_KEY_FILE = "tls-key.pem";
inline constexpr const char* TLS_CERTIFICATE_FILE = "tls-certificate.pem";

/// The key pair and certificate, read from the folder, or made anew where they are missing,
/// damaged, do not belong together or are near their end.
class TlsIdentity {
 public:
  static Result<TlsIdentity> open(const fs::path& folder);

  /// The certificate in PEM.
  const std::string& certificate() const { return certificate_; }

 private:
  friend class TlsSession;
  TlsIdentity(std::shared_ptr<ssl_ctx_st> context, std::string certificate)
      : context_(std::move(context)), certificate_(std::move(certificate)) {}

  std::shared_ptr<ssl_ctx_st> context_;
  std::string certificate_;
};

/// The server's end of one connection. The socket is made non-blocking, and every wait is bounded.
class TlsSession {
 public:
  /// Completes the handshake within `limit`.
  static Result<TlsSession> accept(const TlsIdentity& identity, int socket,
                                   std::chrono::milliseconds limit);

  /// As recv(2) and send(2), waiting for at most `silence_millis` between bytes. A write may
  /// take only part of `bytes`.
  ssize_t receive(char* into, std::size_t size, int silence_millis);
  ssize_t send(const char* bytes, std::size_t size, int silence_millis);
  /// Whether bytes have been decrypted that `receive` has not given yet.
  bool has_pending() const;

 private:
  TlsSession(std::unique_ptr<ssl_st, void (*)(ssl_st*)> ssl, int socket)
      : ssl_(std::move(ssl)), socket_(socket) {}

  std::unique_ptr<ssl_st, void (*)(ssl_st*)> ssl_;
  int socket_;
};

}  // namespace velmar_services
