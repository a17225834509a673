#pragma once

/// A parsed selector. Only the HTML layer itself includes this.

#include <cstdint>
#include <string>
#include <vector>

#include "docproc/one_of.h"

namespace docproc::html {

/// A class and an id are attribute tests too.
struct HasAttribute {
  enum class Operator { Present, Equals, HasWord, DashPrefix, Prefix, Suffix, Substring };

  std::string name;
  Operator op = Operator::Present;
  std::string value;
  bool ignore_case = false;
};

/// The position is `step` × n + `offset` for some n ≥ 0.
struct IsNth {
  std::int64_t step = 0;
  std::int64_t offset = 0;
  bool of_type = false;
};

struct IsLastChild {};
struct IsScope {};

/// The element matches none of these compounds.
struct IsNoneOf {
  std::vector<std::size_t> compounds;
};

using Condition = OneOf<HasAttribute, IsNth, IsLastChild, IsScope, IsNoneOf>;

enum class Combinator { None, Descendant, Child, NextSibling, LaterSibling };

/// What one element must be, and how it must stand to one that matched the compound on its left.
struct Compound {
  Combinator combinator = Combinator::None;
  std::size_t left = 0;
  /// Empty for any.
  std::string name;
  std::vector<Condition> conditions;
};

struct SelectorProgram {
  /// A compound refers only to earlier ones, so one pass over them decides all for an element.
  std::vector<Compound> compounds;
  /// The last compound of each selector of the list.
  std::vector<std::size_t> goals;
};

}  // namespace docproc::html
