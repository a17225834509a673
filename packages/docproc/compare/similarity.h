#pragma once

#include <string>
#include <unordered_set>

#include "docproc/model.h"

namespace docproc::compare::similarity {

/// What a document is compared by. Build it once to compare one document with many.
struct Features {
  explicit Features(const model::ParsedDocument& document);

  std::unordered_set<std::string> word_pairs;
  /// The word of a text that is too short for a pair.
  std::string only_word;
  std::unordered_set<std::string> entities;
  std::unordered_set<std::string> headings;
};

/// From 0, for nothing in common, to 1, for the same wording, entities and headings.
double similarity(const Features& a, const Features& b);
double similarity(const model::ParsedDocument& a, const model::ParsedDocument& b);

}  // namespace docproc::compare::similarity
