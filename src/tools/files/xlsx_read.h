#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::xlsx_read {

/// The start of a workbook as text, by the options in `input`. `path` has been checked.
struct XlsxRead {
  /// `file` is the workbook at `path`, open for reading.
  static ToolResult execute(const base::File& file, const fs::path& path, const Json& input);
};

}  // namespace velmar_desktop::tools::xlsx_read
