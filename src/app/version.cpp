/*
 * Parses versions and orders them: the three numbers decide first, then the pre-release
 * identifiers. Build details after a plus sign are accepted but not kept, so they do not affect
 * the order.
 */
#include "app/version.h"

#include <algorithm>

#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"

namespace velmar_desktop::app {
namespace {

/// Numbers come before words, and are compared as numbers.
auto rank(const std::string& identifier) {
  // "2" comes before "10" this way, which a comparison of text would reverse.
  const auto number = base::parse_u64(identifier);
  return std::tuple(!number, number, std::string_view(identifier));
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  static const base::Regex FORM(
      R"(^v?([0-9]{1,18})\.([0-9]{1,18})\.([0-9]{1,18})(?:-([\w.-]+))?(?:\+[\w.-]+)?$)");
  const auto match = FORM.find(text);
  if (!match) return fail("Not a version: \"{}\"", text);

  Version version;
  for (std::size_t i = 0; i < version.numbers.size(); ++i) {
    // Eighteen digits fit into 64 bits, so a matched number does not overflow.
    version.numbers[i] = base::parse_u64((*match)[i + 1]).value_or(0);
  }
  if (const auto suffix = (*match)[4]; !suffix.empty()) {
    for (const auto identifier : base::split(suffix, "."))
      version.pre_release.emplace_back(identifier);
  }
  return version;
}

bool Version::is_newer_than(const Version& other) const {
  if (numbers != other.numbers) return numbers > other.numbers;
  // With equal numbers, 1.2.0 is newer than 1.2.0-rc.1.
  if (pre_release.empty() != other.pre_release.empty()) return pre_release.empty();
  // The other version goes first, so this asks whether it is the lesser; equal lists give false.
  return std::ranges::lexicographical_compare(other.pre_release, pre_release, {}, rank, rank);
}

}  // namespace velmar_desktop::app
