#pragma once

#include "services/call.h"

namespace velmar_services {

/// The caller's rows by table, and the list of their files.
Outcome<Reply> export_data(const Call& call);
/// Deletes the account with all its rows, files and sessions.
Outcome<Reply> delete_account(const Call& call);

}  // namespace velmar_services
