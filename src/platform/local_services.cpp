/*
 * Decides whether an address leads to the services on this machine, and fetches the certificate
 * expected of them. Both answers are plain optionals: a foreign address, a missing data folder and
 * an unreadable or unfitting file all come back as nothing, without a reason.
 */
#include "platform/local_services.h"

#include "base/url.h"
#include "platform/locations.h"

namespace velmar_desktop::platform {
namespace {

constexpr std::size_t MAX_CERTIFICATE_BYTES = 64 << 10;

}  // namespace

std::string foreign_services_message(std::string_view url) {
  return fmt::format(
      "Another program is listening at {}, where Velmar's own services belong, and it cannot "
      "prove that it is them. Velmar sends it nothing: no sign-in, no message and no file. Quit "
      "that program, or wait until it ends, and Velmar's services will start there.",
      url);
}

std::optional<std::string> local_services_host(std::string_view url) {
  const auto parsed = base::Url::parse(url);
  if (!parsed || parsed->scheme != "https") return std::nullopt;
  // Whole names are compared, so a host that merely begins with `localhost` does not match.
  for (const auto* host : {"127.0.0.1", "[::1]", "localhost"}) {
    if (parsed->host == host) return parsed->host;
  }
  return std::nullopt;
}

bool is_local_services(std::string_view url) {
  return local_services_host(url).has_value();
}

std::optional<fs::path> services_certificate_file() {
  // The services' own choice of folder (services/settings.cpp and services/tls.h).
  const auto data = data_home();
  if (!data) return std::nullopt;
  return *data / "velmar-services" / "tls-certificate.pem";
}

std::optional<std::string> read_services_certificate() {
  const auto file = services_certificate_file();
  if (!file) return std::nullopt;
  auto pem = base::read_file(*file, MAX_CERTIFICATE_BYTES);
  // The marker only tells PEM text from other content; the certificate itself is not parsed here.
  if (!pem || !pem->contains("-----BEGIN CERTIFICATE-----")) return std::nullopt;
  return std::move(*pem);
}

}  // namespace velmar_desktop::platform
