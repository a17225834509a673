#pragma once

/// The bucket "files". Its objects are rows of the store, so no name from outside becomes a path.

#include "services/call.h"

namespace velmar_services {

Outcome<Reply> upload_file(const Call& call);
/// An address under which anybody can fetch one of the caller's files for a while.
Outcome<Reply> sign_file_url(const Call& call);
Outcome<Reply> download_file(const Call& call);

}  // namespace velmar_services
