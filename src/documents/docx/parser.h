#pragma once

#include "base/files.h"
#include "base/result.h"
#include "documents/docx/models.h"

namespace velmar_desktop::tools::docx::parser {

/// Reads the body of a Word file, and its notes and comments where `config` asks for them. Only a
/// file that cannot be opened, or whose body is damaged or too large for memory, fails; the other
/// parts give what they can.
Result<models::Document> parse_docx(const fs::path& path, const models::DocxReadConfig& config);
/// The same for a file that is open already.
Result<models::Document> parse_docx(const base::File& file, const models::DocxReadConfig& config);

}  // namespace velmar_desktop::tools::docx::parser
