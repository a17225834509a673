/*
 * Parses a Word document, renders it as text and answers at most its start. The preset and
 * overrides in the input form one configuration, which parser and renderer share. Parser errors
 * are reworded for the reader of the answer.
 */
#include "tools/files/docx_read.h"

#include "base/text.h"
#include "documents/docx/parser.h"
#include "documents/docx/renderer.h"
#include "documents/ooxml/reading.h"
#include "tools/files/common.h"

namespace velmar_desktop::tools::docx_read {
namespace {

// The first match decides, so the order matters. The exact package error comes first because only
// that answer names the file; the others are recognised by words in the lowercased text.
std::string explain(const std::string& error, const fs::path& path) {
  if (error == ooxml::PASSWORD_PROTECTED_PACKAGE) return files::password_protected(path);
  const auto lower = base::to_lower(error);
  if (base::contains_any(lower, {"not a zip", "invalid"})) {
    return "File appears to be corrupted (invalid ZIP structure). Cannot read. The file may be "
           "truncated or damaged. Original error: " +
           error;
  }
  if (base::contains_any(lower, {"password", "encrypted"})) return files::PASSWORD_PROTECTED;
  return "docx_read error: " + error;
}

}  // namespace

ToolResult DocxRead::execute(const base::File& file, const fs::path& path, const Json& input) {
  const auto config = files::read_config<docx::models::DocxReadConfig>(input);
  const auto document = docx::parser::parse_docx(file, config);
  if (!document) return ToolResult::failure(explain(document.error(), path));
  const auto text = docx::renderer::render(*document, config);
  // Built from the whole text before it is shortened, since the note gives the full size.
  const auto note = fmt::format(
      "\n[truncated: {} chars total. Use query/sections params to read specific parts.]",
      text.size());
  return ToolResult::success(base::shorten(text, files::MAX_DOCUMENT_ANSWER_BYTES, note));
}

}  // namespace velmar_desktop::tools::docx_read
