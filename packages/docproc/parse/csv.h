#pragma once

#include <string_view>

#include "docproc/model.h"

namespace docproc::parse::csv {

/// A document of one table: the first record gives its headers, the others typed rows. Empty lines
/// are skipped, a quote inside an unquoted field is literal, and an unclosed one runs to the end.
model::ParsedDocument parse_csv(std::string_view text, model::DocumentSource source);

/// The cell as a flag, percentage, number or date where that is beyond doubt, else as trimmed text.
model::CellValue auto_detect_type(std::string_view text);

}  // namespace docproc::parse::csv
