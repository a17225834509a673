#pragma once

/// What could be extracted from a document, found without a template.

#include <string>
#include <vector>

#include "docproc/model.h"

namespace docproc::extract::auto_detect {

struct DetectedEntity {
  model::NodePath path;
  model::Entity entity;
};

/// A line such as "Invoice Number: 12345".
struct KeyValuePair {
  std::string key;
  std::string value;
  model::NodePath path;
};

struct TableHint {
  std::vector<std::string> headers;
  std::vector<std::size_t> numeric_columns;
  std::size_t table_index = 0;
  std::size_t row_count = 0;
  bool has_total_row = false;
};

/// A sequence of headings that several sheets have.
struct StructuralPattern {
  std::vector<std::string> headings;
  std::size_t occurrences = 0;
};

struct AutoDetectedHints {
  std::vector<DetectedEntity> entities;
  std::vector<KeyValuePair> key_value_pairs;
  std::vector<TableHint> table_hints;
  std::vector<StructuralPattern> structural_patterns;
};

AutoDetectedHints auto_detect(const model::ParsedDocument& document);

}  // namespace docproc::extract::auto_detect
