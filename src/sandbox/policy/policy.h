#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmar_desktop::sandbox {

enum class Access { Read, Write, Execute };

struct Rule {
  bool allow;
  Access access;
  std::filesystem::path path;
  /// Whether the rule also holds for what lies below the path.
  bool subtree;
};

/// What a confined command may do. All else is denied, and a later rule overrides an earlier one.
struct Policy {
  std::vector<Rule> rules;
  bool network = false;
};

/// Reads the part of the profile language that our profiles use. Anything else is an error.
std::expected<Policy, std::string> parse_profile(std::string_view profile);

}  // namespace velmar_desktop::sandbox
