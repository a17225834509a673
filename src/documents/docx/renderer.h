#pragma once

#include <string>

#include "documents/docx/models.h"

namespace velmar_desktop::tools::docx::renderer {

/// The document as Markdown-like text for the model, closed by a line that sums it up.
std::string render(const models::Document& document, const models::DocxReadConfig& config);

}  // namespace velmar_desktop::tools::docx::renderer
