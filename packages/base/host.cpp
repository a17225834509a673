#include "base/host.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <arpa/inet.h>
#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include "base/text.h"

namespace base {
namespace {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

constexpr std::string_view FORBIDDEN_IN_NAMES = " #%/:<>?@[\\]^|\x7F";
/// Rules of the DNS that browsers do not enforce.
constexpr std::uint32_t TOLERATED_IDNA_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

template <class Address>
std::optional<Address> read_address(std::string_view text) {
  Address address{};
  const int family = std::is_same_v<Address, Ipv4> ? AF_INET : AF_INET6;
  if (text.contains('\0') || inet_pton(family, std::string(text).c_str(), address.data()) != 1) {
    return std::nullopt;
  }
  return address;
}

/// What is too large reads as the largest number.
std::optional<std::uint64_t> read_digits(std::string_view digits, int radix) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value, radix);
  if (end != digits.end()) return std::nullopt;
  return error == std::errc::result_out_of_range ? UINT64_MAX : value;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool escape = text[at] == '%' && at + 2 < text.size();
    const auto byte = escape ? read_digits(text.substr(at + 1, 2), 16) : std::nullopt;
    bytes += byte ? static_cast<char>(*byte) : text[at];
    if (byte) at += 2;
  }
  return bytes;
}

Result<std::string> to_ascii_name(const std::string& name) {
  static const std::unique_ptr<const icu::IDNA> idna([] {
    auto status = U_ZERO_ERROR;
    return icu::IDNA::createUTS46Instance(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                              UIDNA_NONTRANSITIONAL_TO_ASCII |
                                              UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                          status);
  }());
  std::string ascii;
  icu::StringByteSink sink(&ascii);
  icu::IDNAInfo info;
  auto status = U_ZERO_ERROR;
  if (idna) idna->nameToASCII_UTF8(name, sink, info, status);
  if (U_FAILURE(status) || (info.getErrors() & ~TOLERATED_IDNA_ERRORS) != 0 || ascii.empty()) {
    return fail("invalid international domain name");
  }
  const auto forbidden = [](unsigned char c) {
    return c < ' ' || FORBIDDEN_IN_NAMES.contains(static_cast<char>(c));
  };
  if (std::ranges::any_of(ascii, forbidden)) return fail("invalid domain character");
  return ascii;
}

std::optional<std::uint64_t> read_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  if (const auto digits = strip_prefix(part, "0x")) return read_digits(*digits, 16);
  return read_digits(part, part.starts_with('0') ? 8 : 10);
}

bool is_number(std::string_view label) {
  return (!label.empty() && std::ranges::all_of(label, is_ascii_digit)) || read_ipv4_number(label);
}

/// The last part fills all the bytes that the others leave.
Result<std::string> format_ipv4(const std::vector<std::string_view>& parts) {
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto bits = i + 1 < parts.size() ? 8 : 8 * (4 - i);
    const auto number = read_ipv4_number(parts[i]);
    if (!number || *number >> bits != 0) return fail("invalid IPv4 address");
    address = address << bits | *number;
  }
  return fmt::format("{}.{}.{}.{}", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                     address & 0xFF);
}

/// Unlike `inet_ntop`, this never writes a dotted tail.
std::string format_ipv6(const Ipv6& address) {
  std::string text = ":";
  for (std::size_t i = 0; i < address.size(); i += 2) {
    text += fmt::format("{:x}:", address[i] << 8 | address[i + 1]);
  }
  for (std::string_view zeros = ":0:0:0:0:0:0:0:0:"; zeros != ":0:"; zeros.remove_suffix(2)) {
    if (const auto at = text.find(zeros); at != text.npos) {
      text.replace(at, zeros.size(), "::");
      break;
    }
  }
  if (!text.starts_with("::")) text.erase(0, 1);
  if (!text.ends_with("::")) text.pop_back();
  return text;
}

bool is_private(const Ipv4& address) {
  const auto [a, b, c, d] = address;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || address == Ipv4{};
}

bool is_private(const Ipv6& address) {
  const auto zeros = std::ranges::find_if(address, std::identity()) - address.begin();
  const bool maps_ipv4 = zeros == 10 && address[10] == 0xFF && address[11] == 0xFF;
  if (maps_ipv4) return is_private(Ipv4{address[12], address[13], address[14], address[15]});

  const bool this_machine = zeros >= 15 && address[15] <= 1;
  const bool unique_local = (address[0] & 0xFE) == 0xFC;
  const bool link_local = address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
  return this_machine || unique_local || link_local;
}

}  // namespace

Result<std::string> parse_host(std::string_view text) {
  if (text.empty()) return fail("empty host");
  if (text.starts_with('[')) {
    const auto inner = strip_suffix(text.substr(1), "]");
    const auto address = inner ? read_address<Ipv6>(*inner) : std::nullopt;
    if (!address) return fail("invalid IPv6 address");
    return format_ipv6(*address);
  }
  auto name = TRY(to_ascii_name(percent_decode(text)));
  const auto labels = split(strip_suffix(name, ".").value_or(name), ".");
  if (is_number(labels.back())) return format_ipv4(labels);
  return name;
}

bool is_ip_address(std::string_view host) {
  return read_address<Ipv4>(host) || read_address<Ipv6>(host);
}

bool is_private_host(std::string_view host) {
  if (const auto address = read_address<Ipv4>(host)) return is_private(*address);
  if (const auto address = read_address<Ipv6>(host)) return is_private(*address);
  const auto name = strip_suffix(host, ".").value_or(host);
  return name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local") ||
         name.ends_with(".internal");
}

}  // namespace base
