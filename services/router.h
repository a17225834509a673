#pragma once

#include "services/call.h"

namespace velmar_services {

/// Checks the request's origin, endpoint and token by its head alone: the most bytes that its
/// body may have, or the reply that refuses it.
std::expected<std::size_t, Reply> admit(const Services& services, const Request& request);
/// Checks the request's origin and token, and has its endpoint answer.
Reply route(const Services& services, const Request& request);

}  // namespace velmar_services
