/*
 * Picks a reader from the input: a "query" that is not blank comes first, then "sections", and
 * only then the file's extension. The first two are handed on with the path as it was given, while
 * the last resolves the path here. Word and Excel readers receive an open file, the PDF reader the
 * path and the context.
 */
#include "tools/files/doc_read.h"

#include "base/text.h"
#include "tools/documents/doc_section.h"
#include "tools/documents/doc_smart_read.h"
#include "tools/files/common.h"
#include "tools/files/docx_read.h"
#include "tools/files/pdf_read.h"
#include "tools/files/xlsx_read.h"

namespace velmar_desktop::tools::doc_read {
namespace {

ToolResult read_section(std::string_view path, std::string_view name, const ToolContext& context) {
  return doc_section::DocSection::execute({{"path", path}, {"section", name}}, context);
}

// Reads each section with a call of its own and keeps going after a failure. The whole call fails
// only if no section could be read. Otherwise the failures follow the texts as warnings: of three
// names with one unknown, two texts and one warning are answered.
ToolResult read_sections(std::string_view path, const std::vector<std::string>& names,
                         const ToolContext& context) {
  std::vector<std::string> texts;
  std::vector<std::string> failures;
  for (const auto& name : names) {
    auto result = read_section(path, name, context);
    if (result.is_error) {
      failures.push_back(fmt::format("Section '{}': {}", name, result.content));
    } else {
      texts.push_back(std::move(result.content));
    }
  }
  if (texts.empty()) return ToolResult::failure(base::join(failures, "\n"));
  auto text = base::join(texts, "\n\n---\n\n");
  if (!failures.empty()) text += fmt::format("\n\nWarnings:\n- {}\n", base::join(failures, "\n- "));
  return ToolResult::success(std::move(text));
}

}  // namespace

ToolResult DocRead::execute(const Json& input, const ToolContext& context) {
  const auto named = TRY(required_string(input, "path"));
  if (!base::is_blank(base::string_or(input, "query"))) {
    return doc_smart_read::DocSmartRead::execute(input, context);
  }
  if (const auto sections = base::get_array(input, "sections"); !sections.empty()) {
    const auto names = base::get_strings(input, "sections");
    // An array that yields no strings still goes to the section reader, with an empty name, and
    // its answer is passed on.
    if (names.empty()) return read_section(named, "", context);
    // The size is that of the array as given, not of the strings taken from it. A single section
    // is answered as the section reader words it, without separators or the "Section" prefix on an
    // error.
    return sections.size() == 1 ? read_section(named, names.front(), context)
                                : read_sections(named, names, context);
  }

  const auto path = TRY(existing_path(input, context));
  const auto extension = base::lower_extension(path);
  if (extension == "pdf") return pdf_read::PdfRead::execute(path, input, context);
  const bool docx = extension == "docx";
  // Both Excel extensions share one reader, and its errors are worded "xlsx" for either.
  if (docx || extension == "xlsx" || extension == "xlsm") {
    // Read through the handle of the workspace: a link swapped in since the check leads nowhere.
    const auto root = TRY(WorkspaceRoot::open(context.workspace));
    const auto file = root.open(path, O_RDONLY | O_NONBLOCK);
    if (!file)
      return fail("{}_read error: IO error: {}", docx ? "docx" : "xlsx", file.error().message);
    return docx ? docx_read::DocxRead::execute(*file, path, input)
                : xlsx_read::XlsxRead::execute(*file, path, input);
  }
  return fail(
      "doc_read supports .docx, .xlsx, .xlsm, .pdf -- got .{}. Use file_read for other formats.",
      extension);
}

}  // namespace velmar_desktop::tools::doc_read
