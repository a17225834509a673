#pragma once

#include "services/call.h"

namespace velmar_services {

/// Checks the request's origin and token, and has its endpoint answer.
Reply route(const Services& services, const Request& request);

}  // namespace velmar_services
