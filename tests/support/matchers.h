#pragma once

#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "base/json.h"

namespace nlohmann {
inline void PrintTo(const Json& value, std::ostream* out) {
  *out << base::dump(value);
}
}  // namespace nlohmann

namespace support {

/// A `Result` whose error holds `text`.
MATCHER_P(FailsWith, text, "fails with " + testing::PrintToString(text)) {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  const std::string error = arg.error();
  *result_listener << "which failed with \"" << error << '"';
  return error.contains(text);
}

MATCHER(Succeeds, "succeeds") {
  if (!arg.has_value())
    *result_listener << "which failed with \"" << std::string(arg.error()) << '"';
  return arg.has_value();
}

/// A `Result` whose value is, or matches, `expected`.
MATCHER_P(Yields, expected, "yields " + testing::PrintToString(expected)) {
  if (!testing::ExplainMatchResult(Succeeds(), arg, result_listener)) return false;
  *result_listener << "which yielded " << testing::PrintToString(*arg) << ' ';
  return testing::ExplainMatchResult(expected, *arg, result_listener);
}

/// JSON from text, for expectations and inputs.
inline Json json(std::string_view text) {
  return base::parse_json(text).value();
}

}  // namespace support
