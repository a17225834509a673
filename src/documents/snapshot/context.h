#pragma once

/// Snapshots as text for the model. Styles are written as a script would set them.

#include "documents/snapshot/docx_snapshot.h"
#include "documents/snapshot/xlsx_snapshot.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {

enum class ContextMode { Full, Sheet, Range };

/// How much is shown. A target that does not fit the mode narrows nothing.
struct Focus {
  ContextMode mode = ContextMode::Full;
  /// A sheet's name, "Sheet1!A1:D20", or the paragraphs "2-4".
  std::optional<std::string> target;
};

std::string format_xlsx_context_for_llm(const XlsxSnapshot& workbook, const Focus& focus = {});
std::string format_docx_context_for_llm(const DocxSnapshot& document, const Focus& focus = {});

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
