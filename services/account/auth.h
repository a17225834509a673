#pragma once

/// Signing in with a one-time code, and the sessions that come of it.

#include "services/call.h"

namespace velmar_services {

/// Whose bearer token the request carries. A token ends with its session and with its account.
Outcome<Caller> authenticate(const Call& call);

/// Shows the code on standard output, in place of mail.
Outcome<Reply> send_code(const Call& call);
Outcome<Reply> verify_code(const Call& call);
/// The refresh token stays the same, so that refreshes may overlap.
Outcome<Reply> refresh_session(const Call& call);
Outcome<Reply> sign_out(const Call& call);

}  // namespace velmar_services
