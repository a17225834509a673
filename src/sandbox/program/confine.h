#pragma once

#include "sandbox/policy/policy.h"

namespace velmar_desktop::sandbox {

/// Binds this process and all that it starts to `policy`, for good. Throws `std::system_error` when
/// any part of that cannot be done; nothing may run then.
void confine_self(const Policy& policy);

}  // namespace velmar_desktop::sandbox
