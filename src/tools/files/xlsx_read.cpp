#include "tools/files/xlsx_read.h"

#include "documents/ooxml/reading.h"
#include "documents/xlsx/parser.h"
#include "documents/xlsx/renderer.h"
#include "tools/files/common.h"

namespace velmar_desktop::tools::xlsx_read {

ToolResult XlsxRead::execute(const base::File& file, const fs::path& path, const Json& input) {
  const auto config = files::read_config<xlsx::models::XlsxReadConfig>(input);
  auto parsed = xlsx::parser::parse_xlsx(file, config);
  if (!parsed && parsed.error() == ooxml::PASSWORD_PROTECTED_PACKAGE) {
    return ToolResult::failure(files::password_protected(path));
  }
  const auto workbook = TRY(with_context(std::move(parsed), "xlsx_read error"));
  auto [text, total_bytes] =
      xlsx::renderer::render_start(workbook, config, files::MAX_DOCUMENT_ANSWER_BYTES);
  if (total_bytes > text.size()) {
    text += fmt::format(
        "\n[truncated: {} chars total. Use sheets/max_rows params to read specific sections.]",
        total_bytes);
  }
  return ToolResult::success(std::move(text));
}

}  // namespace velmar_desktop::tools::xlsx_read
