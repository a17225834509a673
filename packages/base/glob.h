#pragma once

#include "base/regex.h"

namespace base {

/// A pattern for whole names: `*`, `?`, `[a-z]`, `[!a-z]`, `{a,b}` and backslash escapes. A star
/// also matches "/", and a leading `**/` may match nothing.
class Glob {
 public:
  static Result<Glob> create(std::string_view pattern,
                             Regex::Case letter_case = Regex::Case::Sensitive);

  bool matches(std::string_view name) const { return regex_.is_match(name); }

 private:
  explicit Glob(Regex regex) : regex_(std::move(regex)) {}
  Regex regex_;
};

}  // namespace base
