#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::docx_read {

/// The start of a Word document as text, by the options in `input`. `path` has been checked.
struct DocxRead {
  /// `file` is the document at `path`, open for reading.
  static ToolResult execute(const base::File& file, const fs::path& path, const Json& input);
};

}  // namespace velmar_desktop::tools::docx_read
