#pragma once

/// The host of a web address, read as browsers read it.

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

/// The one spelling of a host as it stands in a URL: a name in lower-case ASCII, an IPv4 address in
/// dotted decimal, or a compressed IPv6 address without its brackets.
Result<std::string> parse_host(std::string_view text);

/// For a host in that spelling.
bool is_ip_address(std::string_view host);
/// Whether a host in that spelling may stand for this machine or for the network around it: a local
/// name, or any address but global unicast. An IPv6 address that carries an IPv4 one is judged by
/// that one.
bool is_private_host(std::string_view host);

}  // namespace base
