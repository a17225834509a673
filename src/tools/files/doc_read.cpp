#include "tools/files/doc_read.h"

#include "tools/files/common.h"
#include "tools/files/docx_read.h"
#include "tools/files/pdf_read.h"
#include "tools/files/xlsx_read.h"

namespace velmar_desktop::tools::doc_read {

ToolResult DocRead::execute(const Json& input, const ToolContext& context) {
  const auto path = TRY(existing_path(input, context));
  const auto extension = base::lower_extension(path);
  if (extension == "pdf") return pdf_read::PdfRead::execute(path, input, context);
  if (extension == "docx") return docx_read::DocxRead::execute(path, input);
  if (extension == "xlsx" || extension == "xlsm") return xlsx_read::XlsxRead::execute(path, input);
  return fail(
      "doc_read supports .docx, .xlsx, .xlsm, .pdf -- got .{}. Use file_read for other formats.",
      extension);
}

}  // namespace velmar_desktop::tools::doc_read
