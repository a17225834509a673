#pragma once

#include <array>
#include <charconv>
#include <string>

#include "base/number.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {

/// The shortest digits that read back as the same float: "11", "10.5".
inline std::string size_text(float size) {
  std::array<char, 64> digits{};
  const auto end = std::to_chars(digits.begin(), digits.end(), size, std::chars_format::fixed).ptr;
  return {digits.data(), end};
}

inline std::uint32_t whole_points(float size) {
  return base::saturating_cast<std::uint32_t>(size);
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
