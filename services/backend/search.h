#pragma once

#include "services/call.h"

namespace velmar_services {

/// Asks the user's SearXNG server, and answers with its findings and their sources.
Outcome<Reply> search_web(const Call& call);

}  // namespace velmar_services
