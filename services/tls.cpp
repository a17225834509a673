#include "services/tls.h"

#include <array>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include "base/clock.h"
#include "base/scope.h"
#include "services/settings.h"

namespace velmar_services {
namespace {

constexpr mode_t PRIVATE_FILE = 0600;
/// The certificate names no one but the services, so it may live long; it is made anew well
/// before its end, when the services start.
constexpr long LIFE_DAYS = 20 * 365;
constexpr long RENEWAL_DAYS = 365;
constexpr int SERIAL_BITS = 127;
constexpr const char* SUBJECT = "Velmar local services";
/// The names under which the services may be reached on loopback.
constexpr const char* NAMES = "IP:127.0.0.1,IP:::1,DNS:localhost";
constexpr std::size_t READ_BUFFER_BYTES = 64 << 10;

using base::Owned;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;

/// The library's own reason for the last failure, which it otherwise keeps for the thread.
std::string library_error() {
  const auto code = ERR_get_error();
  ERR_clear_error();
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return code == 0 ? "unknown reason" : text.data();
}

Bio memory_of(std::string_view pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

template <class Write>
std::string pem_of(Write write) {
  const Bio bio(BIO_new(BIO_s_mem()));
  write(bio.get());
  char* data = nullptr;
  const auto size = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(size)};
}

bool add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool set_random_serial(X509* certificate) {
  const Owned<BIGNUM, BN_free> number(BN_new());
  return number && BN_rand(number.get(), SERIAL_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

Result<Certificate> self_signed(EVP_PKEY* key) {
  Certificate certificate(X509_new());
  auto* name = X509_get_subject_name(certificate.get());
  const auto* subject = reinterpret_cast<const unsigned char*>(SUBJECT);
  const bool made =
      X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      set_random_serial(certificate.get()) &&
      // An hour back, for a clock that is set a little wrong.
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(certificate.get()), LIFE_DAYS, 0, nullptr) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, subject, -1, -1, 0) == 1 &&
      X509_set_issuer_name(certificate.get(), name) == 1 &&
      X509_set_pubkey(certificate.get(), key) == 1 &&
      // No key usage: a client that trusts the certificate as its own issuer checks that it may
      // sign certificates, and it signs only itself.
      add_extension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      add_extension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
      add_extension(certificate.get(), NID_subject_alt_name, NAMES) &&
      add_extension(certificate.get(), NID_subject_key_identifier, "hash") &&
      X509_sign(certificate.get(), key, nullptr) > 0;
  if (!made) return fail("Cannot make a certificate: {}", library_error());
  return certificate;
}

struct Pair {
  Key key;
  Certificate certificate;
};

/// None when the files are missing or damaged, do not belong together, or the certificate ends
/// within a year.
std::optional<Pair> read_pair(const fs::path& folder) {
  const auto key_pem = base::read_file(folder / TLS_KEY_FILE, 1 << 16);
  const auto certificate_pem = base::read_file(folder / TLS_CERTIFICATE_FILE, 1 << 16);
  if (!key_pem || !certificate_pem) return std::nullopt;
  Pair pair{
      Key(PEM_read_bio_PrivateKey(memory_of(*key_pem).get(), nullptr, nullptr, nullptr)),
      Certificate(PEM_read_bio_X509(memory_of(*certificate_pem).get(), nullptr, nullptr, nullptr))};
  auto renewal = std::time(nullptr) + RENEWAL_DAYS * 24 * 3600;
  const bool sound = pair.key && pair.certificate &&
                     X509_check_private_key(pair.certificate.get(), pair.key.get()) == 1 &&
                     X509_cmp_time(X509_get0_notAfter(pair.certificate.get()), &renewal) > 0 &&
                     X509_cmp_current_time(X509_get0_notBefore(pair.certificate.get())) < 0;
  ERR_clear_error();
  if (!sound) return std::nullopt;
  return pair;
}

/// The key is written first: a pair is only taken whole, so a stop between them costs a new pair.
Result<Pair> make_pair(const fs::path& folder) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return fail("Cannot make a key: {}", library_error());
  auto certificate = TRY(self_signed(key.get()));
  const auto key_pem = pem_of([&](BIO* bio) {
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  TRY(base::write_file_atomic(folder / TLS_KEY_FILE, key_pem, {.permissions = PRIVATE_FILE}));
  const auto certificate_pem =
      pem_of([&](BIO* bio) { PEM_write_bio_X509(bio, certificate.get()); });
  TRY(base::write_file_atomic(folder / TLS_CERTIFICATE_FILE, certificate_pem,
                              {.permissions = PRIVATE_FILE}));
  return Pair{std::move(key), std::move(certificate)};
}

Result<std::shared_ptr<ssl_ctx_st>> server_context(const Pair& pair) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      // The fast key exchanges first; a configuration of the system may have put others ahead.
      SSL_CTX_set1_groups_list(context.get(), "X25519:P-256") != 1 ||
      SSL_CTX_use_certificate(context.get(), pair.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), pair.key.get()) != 1) {
    return fail("Cannot set up TLS: {}", library_error());
  }
  // httplib writes a reply in pieces, and a piece may go out in part.
  SSL_CTX_set_mode(context.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A client resumes its session on a new connection, and needs a single ticket for that.
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_SERVER);
  SSL_CTX_set_num_tickets(context.get(), 1);
  // A large body arrives in many records: each is read with fewer calls to the system.
  SSL_CTX_set_read_ahead(context.get(), 1);
  SSL_CTX_set_default_read_buffer_len(context.get(), READ_BUFFER_BYTES);
  return context;
}

bool await(int socket, short event, int millis) {
  pollfd watched{socket, event, 0};
  int count = 0;
  while ((count = poll(&watched, 1, millis)) < 0 && errno == EINTR) {
  }
  return count > 0;
}

int millis_until(base::Instant deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

/// Whether the call may be tried again, after waiting for what the library asked for.
bool wait_for(SSL* ssl, int result, int socket, int millis) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ: return await(socket, POLLIN, millis);
    case SSL_ERROR_WANT_WRITE: return await(socket, POLLOUT, millis);
    default: ERR_clear_error(); return false;
  }
}

}  // namespace

Result<TlsIdentity> TlsIdentity::open(const fs::path& folder) {
  // Set back to private before the key is read or written, as for the services' other secrets.
  TRY(keep_data_private(folder));
  // Two services that start at once must not each keep a half of two pairs.
  const auto lock = TRY(base::FileLock::acquire(folder / "tls.lock"));
  auto pair = read_pair(folder);
  if (!pair) pair = TRY(make_pair(folder));
  auto certificate = pem_of([&](BIO* bio) { PEM_write_bio_X509(bio, pair->certificate.get()); });
  return TlsIdentity(TRY(server_context(*pair)), std::move(certificate));
}

Result<TlsSession> TlsSession::accept(const TlsIdentity& identity, int socket,
                                      std::chrono::milliseconds limit) {
  const auto deadline = base::now() + limit;
  if (fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK) != 0) {
    return fail("Cannot set up the connection: {}", base::os_error(errno));
  }
  TlsSession session({SSL_new(identity.context_.get()), SSL_free}, socket);
  if (!session.ssl_ || SSL_set_fd(session.ssl_.get(), socket) != 1) {
    return fail("Cannot set up TLS: {}", library_error());
  }
  while (true) {
    const int result = SSL_accept(session.ssl_.get());
    if (result == 1) return session;
    if (!wait_for(session.ssl_.get(), result, socket, millis_until(deadline))) {
      return fail("The TLS handshake failed");
    }
  }
}

ssize_t TlsSession::receive(char* into, std::size_t size, int silence_millis) {
  while (true) {
    std::size_t count = 0;
    const int result = SSL_read_ex(ssl_.get(), into, size, &count);
    if (result == 1) return static_cast<ssize_t>(count);
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_ZERO_RETURN) return 0;
    if (!wait_for(ssl_.get(), result, socket_, silence_millis)) return -1;
  }
}

ssize_t TlsSession::send(const char* bytes, std::size_t size, int silence_millis) {
  while (true) {
    std::size_t count = 0;
    const int result = SSL_write_ex(ssl_.get(), bytes, size, &count);
    if (result == 1) return static_cast<ssize_t>(count);
    if (!wait_for(ssl_.get(), result, socket_, silence_millis)) return -1;
  }
}

bool TlsSession::has_pending() const {
  return SSL_has_pending(ssl_.get()) == 1;
}

}  // namespace velmar_services
