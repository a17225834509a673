#pragma once

/// Checks of consistency across documents.

#include <span>
#include <string>
#include <vector>

#include "docproc/model.h"

namespace docproc::research::cross_check {

/// The first two documents hold amounts that agree. The two fields are carried, not consulted.
struct AmountsMatch {
  std::string field_a;
  std::string field_b;
  double tolerance = 0;
};

/// It needs a template, so it only yields a warning.
struct DatesOrdered {
  std::vector<std::string> fields;
};

/// A section of the first document reads the same as one of the second.
struct TextMatches {
  std::string section_a;
  std::string section_b;
};

/// Each pair of documents shares entities of one kind, such as "money".
struct EntitiesMatch {
  std::string entity_type;
};

using CrossCheck = OneOf<AmountsMatch, DatesOrdered, TextMatches, EntitiesMatch>;

struct CheckPass {
  std::string check;
  std::string detail;
};

struct CheckFailure {
  std::string check;
  std::string expected;
  std::string actual;
  std::string evidence;
};

struct CrossCheckResult {
  std::vector<CheckPass> passes;
  std::vector<CheckFailure> failures;
  std::vector<std::string> warnings;
};

CrossCheckResult cross_check(std::span<const model::LabelledDocument> documents,
                             std::span<const CrossCheck> checks);

}  // namespace docproc::research::cross_check
