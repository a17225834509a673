/*
 * Brings a host to one spelling and judges whether it belongs to the public internet. parse_host
 * sends bracketed text to the IPv6 reader; other text is percent-decoded, mapped to ASCII and
 * then, if its last label is numeric, rewritten as an IPv4 address. is_private_host works on that
 * result: it reads an address back into bytes and compares them with tables of blocks, and it
 * checks a name against local suffixes. An IPv6 address that embeds an IPv4 one is handed to the
 * IPv4 check.
 */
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
  // inet_pton stops at the first zero byte, so without this test text after an embedded one would
  // go unnoticed.
  if (text.contains('\0') || inet_pton(family, std::string(text).c_str(), address.data()) != 1) {
    return std::nullopt;
  }
  return address;
}

/// What is too large reads as the largest number.
std::optional<std::uint64_t> read_digits(std::string_view digits, int radix) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value, radix);
  // from_chars also consumes all the digits of a number that is too large, so a stop before the
  // end means a foreign character. Empty digits pass as 0, which makes a bare 0x count as zero.
  if (end != digits.end()) return std::nullopt;
  return error == std::errc::result_out_of_range ? UINT64_MAX : value;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A percent sign without two hex digits after it stays as it is.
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
  // Without an instance the call above is skipped, and the empty output is what makes the name
  // fail.
  if (U_FAILURE(status) || (info.getErrors() & ~TOLERATED_IDNA_ERRORS) != 0 || ascii.empty()) {
    return fail("invalid international domain name");
  }
  // Checked on the output, since the mapping can produce such characters: a full-width slash
  // becomes a plain one. A percent sign that percent_decode left in place is refused here too.
  const auto forbidden = [](unsigned char c) {
    return c < ' ' || FORBIDDEN_IN_NAMES.contains(static_cast<char>(c));
  };
  if (std::ranges::any_of(ascii, forbidden)) return fail("invalid domain character");
  return ascii;
}

// Reads 0x10 as 16, 010 as 8 and 10 as 10. The prefix is matched in lower case, which the mapping
// of the name has already ensured.
std::optional<std::uint64_t> read_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  if (const auto digits = strip_prefix(part, "0x")) return read_digits(*digits, 16);
  return read_digits(part, part.starts_with('0') ? 8 : 10);
}

// Plain digits count even if they do not parse: 08 is no octal number, yet it must lead to an IPv4
// error and not pass as a name.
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
    // A part that read_digits capped at the largest number still has bits left after the shift, so
    // it is refused too.
    if (!number || *number >> bits != 0) return fail("invalid IPv4 address");
    address = address << bits | *number;
  }
  return fmt::format("{}.{}.{}.{}", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                     address & 0xFF);
}

/// Unlike `inet_ntop`, this never writes a dotted tail.
std::string format_ipv6(const Ipv6& address) {
  // With a colon on both sides of each group, the search below matches whole groups and does not
  // take the end of 10 for a zero.
  std::string text = ":";
  for (std::size_t i = 0; i < address.size(); i += 2) {
    text += fmt::format("{:x}:", address[i] << 8 | address[i + 1]);
  }
  // The longest run is tried first, and find takes the leftmost of equal ones; a single zero group
  // is not shortened. Here :2001:db8:0:0:0:0:0:1: becomes :2001:db8::1: with its outer colons
  // still on.
  for (std::string_view zeros = ":0:0:0:0:0:0:0:0:"; zeros != ":0:"; zeros.remove_suffix(2)) {
    if (const auto at = text.find(zeros); at != text.npos) {
      text.replace(at, zeros.size(), "::");
      break;
    }
  }
  // The outer colons go unless they are part of the double colon, so ::1 keeps its start and ::
  // stays whole.
  if (!text.starts_with("::")) text.erase(0, 1);
  if (!text.ends_with("::")) text.pop_back();
  return text;
}

struct Ipv4Block {
  Ipv4 start;
  int bits;
};

/// What is not global unicast: the special-purpose blocks that the world does not reach, with
/// multicast, the reserved block and the broadcast address.
constexpr Ipv4Block NON_PUBLIC_IPV4[] = {
    {{0, 0, 0, 0}, 8},      {{10, 0, 0, 0}, 8},     {{100, 64, 0, 0}, 10}, {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12},  {{192, 0, 0, 0}, 24},  {{192, 0, 2, 0}, 24},
    {{192, 88, 99, 0}, 24}, {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15}, {{198, 51, 100, 0}, 24},
    {{203, 0, 113, 0}, 24}, {{224, 0, 0, 0}, 4},    {{240, 0, 0, 0}, 4},
};

template <std::size_t N>
bool starts_with_bits(const std::array<std::uint8_t, N>& address,
                      const std::array<std::uint8_t, N>& start, int bits) {
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xFF : 0xFF << (8 - bits));
    if ((address[i] & mask) != (start[i] & mask)) return false;
  }
  return true;
}

bool is_public(const Ipv4& address) {
  return std::ranges::none_of(NON_PUBLIC_IPV4, [&](const Ipv4Block& block) {
    return starts_with_bits(address, block.start, block.bits);
  });
}

Ipv4 ipv4_at(const Ipv6& address, std::size_t at) {
  return {address[at], address[at + 1], address[at + 2], address[at + 3]};
}

/// The IPv4 address that a packet to this one reaches: mapped (::ffff:0:0/96), compatible
/// (::/96), translated by NAT64 (64:ff9b::/96) or tunnelled by 6to4 (2002::/16).
std::optional<Ipv4> embedded_ipv4(const Ipv6& address) {
  // The index of the first byte that is not zero, or 16 if there is none.
  const auto zeros = std::ranges::find_if(address, std::identity()) - address.begin();
  if (zeros >= 12) return ipv4_at(address, 12);
  if (zeros == 10 && address[10] == 0xFF && address[11] == 0xFF) return ipv4_at(address, 12);
  // The bytes not listed are zero, so the 96 bits also require bytes 4 to 11 to be zero.
  if (starts_with_bits(address, {0, 0x64, 0xFF, 0x9B}, 96)) return ipv4_at(address, 12);
  if (address[0] == 0x20 && address[1] == 0x02) return ipv4_at(address, 2);
  return std::nullopt;
}

struct Ipv6Block {
  Ipv6 start;
  int bits;
};

/// Inside global unicast (2000::/3): the IETF's own block and documentation, less the parts of
/// the IETF block that the world does reach.
constexpr Ipv6Block NON_PUBLIC_IPV6[] = {
    {{0x20, 0x01, 0x00, 0x00}, 23},
    {{0x20, 0x01, 0x0D, 0xB8}, 32},
    {{0x3F, 0xFF, 0x00, 0x00}, 20},
};
constexpr Ipv6Block PUBLIC_IN_IETF_BLOCK[] = {
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 128},
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, 128},
    {{0x20, 0x01, 0x00, 0x03}, 32},
    {{0x20, 0x01, 0x00, 0x04, 0x01, 0x12}, 48},
    {{0x20, 0x01, 0x00, 0x20}, 28},
};

bool is_public(const Ipv6& address) {
  // This has to come first: a NAT64 address lies outside 2000::/3 and would be refused below
  // whatever it carries, while a 6to4 address lies inside and would pass.
  if (const auto ipv4 = embedded_ipv4(address)) return is_public(*ipv4);
  const auto in = [&](const Ipv6Block& block) {
    return starts_with_bits(address, block.start, block.bits);
  };
  if (!starts_with_bits(address, {0x20}, 3)) return false;
  // An exception outweighs the block around it: 2001:20::1 lies in 2001::/23 and is public all the
  // same.
  return std::ranges::none_of(NON_PUBLIC_IPV6, in) || std::ranges::any_of(PUBLIC_IN_IETF_BLOCK, in);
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
  // The labels are views into name. One final dot is ignored for them but kept in a returned name:
  // example.com. stays as it is, while 1.2.3.4. comes out without its dot.
  const auto labels = split(strip_suffix(name, ".").value_or(name), ".");
  // A numeric last label commits the host to IPv4, so foo.1 is an error and not a name.
  if (is_number(labels.back())) return format_ipv4(labels);
  return name;
}

bool is_ip_address(std::string_view host) {
  return read_address<Ipv4>(host) || read_address<Ipv6>(host);
}

bool is_private_host(std::string_view host) {
  // inet_pton wants four decimal parts, so short, octal and hex forms must have gone through
  // parse_host before they get here.
  if (const auto address = read_address<Ipv4>(host)) return !is_public(*address);
  if (const auto address = read_address<Ipv6>(host)) return !is_public(*address);
  // A name is judged by its spelling, without a lookup, and the comparison expects lower case.
  const auto name = strip_suffix(host, ".").value_or(host);
  return name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local") ||
         name.ends_with(".internal");
}

}  // namespace base
