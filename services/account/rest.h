#pragma once

/// The tables below "/rest/v1/". Each request reaches the caller's rows only, and a write happens
/// whole or not at all.

#include "services/call.h"

namespace velmar_services {

Outcome<Reply> read_rows(const Call& call);
/// Also the upsert.
Outcome<Reply> insert_rows(const Call& call);
Outcome<Reply> update_rows(const Call& call);
Outcome<Reply> delete_rows(const Call& call);

}  // namespace velmar_services
