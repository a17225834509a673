#pragma once

/// The addresses that every way out to the web must judge alike: as written in a URL, as the
/// answer for a name, and as the target of a redirect. Only global unicast passes.

#include <string>
#include <string_view>

namespace support {

struct AddressCase {
  /// As it stands in a URL's host.
  std::string_view host;
  bool is_public;

  /// As a resolver gives it.
  std::string address() const {
    return std::string(host.starts_with('[') ? host.substr(1, host.size() - 2) : host);
  }
};

inline constexpr AddressCase ADDRESS_CASES[] = {
    {"8.8.8.8", true},
    {"100.63.255.255", true},
    {"198.17.255.255", true},
    {"223.255.255.255", true},
    {"[2606:4700::1111]", true},
    {"[2002:808:808::1]", true},
    {"[64:ff9b::808:808]", true},
    {"[::ffff:8.8.8.8]", true},
    {"[2001:4:112::1]", true},
    {"0.0.0.0", false},
    {"0.1.2.3", false},
    {"10.0.0.1", false},
    {"100.64.0.1", false},
    {"100.127.255.254", false},
    {"127.0.0.1", false},
    {"169.254.169.254", false},
    {"172.16.0.1", false},
    {"192.0.0.8", false},
    {"192.0.2.1", false},
    {"192.168.1.1", false},
    {"198.18.0.1", false},
    {"198.19.255.255", false},
    {"198.51.100.1", false},
    {"203.0.113.7", false},
    {"224.0.0.1", false},
    {"239.255.255.250", false},
    {"240.0.0.1", false},
    {"255.255.255.255", false},
    {"[::]", false},
    {"[::1]", false},
    {"[::a00:1]", false},
    {"[::ffff:10.0.0.1]", false},
    {"[64:ff9b::a00:1]", false},
    {"[64:ff9b::7f00:1]", false},
    {"[64:ff9b:1::1]", false},
    {"[2002:a00:1::1]", false},
    {"[2002:7f00:1::]", false},
    {"[2001::1]", false},
    {"[2001:db8::1]", false},
    {"[3fff::1]", false},
    {"[100::1]", false},
    {"[fc00::1]", false},
    {"[fd12:3456::1]", false},
    {"[fe80::1]", false},
    {"[fec0::1]", false},
    {"[ff02::1]", false},
};

}  // namespace support
