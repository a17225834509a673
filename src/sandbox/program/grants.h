#pragma once

#include <filesystem>
#include <vector>

#include "sandbox/policy/policy.h"

namespace velmar_desktop::sandbox {

struct Grant {
  Access access;
  /// Free of links. What lies below it is included.
  std::filesystem::path path;
};

/// The policy in the only terms that the kernel has, which are rights added to existing paths.
std::vector<Grant> grants_of(const Policy& policy);

}  // namespace velmar_desktop::sandbox
