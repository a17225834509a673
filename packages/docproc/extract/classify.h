#pragma once

#include <optional>
#include <string>

#include "docproc/model.h"

namespace docproc::extract::classify {

struct DocumentClass {
  /// "invoice", "contract", "report", "letter", "spreadsheet" or "unknown"
  std::string doc_type;
  std::optional<std::string> doc_subtype;
  /// "en", "ru", "fr", "de", "ja" or "zh"
  std::optional<std::string> language;
  double confidence = 0;
};

/// Judges by keywords in the text up to the third heading, and then by the share of tables.
DocumentClass classify(const model::ParsedDocument& document);

}  // namespace docproc::extract::classify
