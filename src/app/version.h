#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmar_desktop::app {

/// A semantic version, in the order of precedence.
struct Version {
  /// A leading "v" and build metadata are passed over.
  static Result<Version> parse(std::string_view text);
  bool is_newer_than(const Version& other) const;

  std::array<std::uint64_t, 3> numbers;
  std::vector<std::string> pre_release;
};

}  // namespace velmar_desktop::app
