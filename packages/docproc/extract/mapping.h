#pragma once

/// Extraction by a mapping template, without a language model.

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "docproc/extract/mapping_template.h"
#include "docproc/model.h"

namespace docproc::extract::mapping {

struct MappingResult {
  std::map<std::string, Json> fields;
  /// The key of each mapping that gave no value, required or not, in template order.
  std::vector<std::string> missing_fields;
  /// The share of the required fields that were found; 1 when none is required.
  double confidence = 1;
};

/// A source that fails, as a pattern that does not compile does, only makes its field missing.
MappingResult apply_template(const model::ParsedDocument& document, const MappingTemplate& mapping);

/// A value that is no text, or that the transform cannot convert, is returned as it is.
Json apply_transform(Json value, const Transform& transform);

}  // namespace docproc::extract::mapping
