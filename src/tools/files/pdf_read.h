#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::pdf_read {

/// The text of a PDF, by the options in `input`. `path` has been checked.
/// The backend reads its scanned pages, and sums it up on request.
struct PdfRead {
  static ToolResult execute(const fs::path& path, const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::pdf_read
