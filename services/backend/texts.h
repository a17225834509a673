#pragma once

#include "services/call.h"

namespace velmar_services {

/// The endpoints that answer with a text of the model: summaries, recaps, transcriptions.
Outcome<Reply> write_text(const Call& call);

}  // namespace velmar_services
