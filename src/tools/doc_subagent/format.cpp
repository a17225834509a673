/*
 * Gathers what depends on the kind of document: the model's prompt, the content as a snapshot, the
 * text and the diff made from it, and the integrity check. The format is taken from the file's
 * extension alone, and later calls trust that choice when they pick a reader. Both ways of opening
 * a file here go through WorkspaceRoot, so a caller passes the workspace along with the path.
 */
#include "tools/doc_subagent/format.h"

#include <fcntl.h>

#include "documents/integrity/integrity.h"
#include "embedded/prompts/documents/create_document.txt.h"
#include "embedded/prompts/documents/create_workbook.txt.h"
#include "embedded/prompts/documents/edit_document.txt.h"
#include "embedded/prompts/documents/edit_workbook.txt.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::doc_subagent {

Result<DocFormat> format_of(const fs::path& file, std::string_view tool) {
  const auto extension = base::lower_extension(file);
  if (extension == "xlsx" || extension == "xlsm") return DocFormat::Xlsx;
  if (extension == "docx") return DocFormat::Docx;
  return fail("Unsupported file format: .{}. {} supports .xlsx, .xlsm, and .docx files.", extension,
              tool);
}

std::string_view name_of(DocFormat format) {
  return format == DocFormat::Xlsx ? "xlsx" : "docx";
}

std::string_view name_of(ScriptMode mode) {
  return mode == ScriptMode::Create ? "create" : "edit";
}

std::string_view system_prompt(DocFormat format, ScriptMode mode) {
  if (format == DocFormat::Xlsx) {
    return mode == ScriptMode::Create ? embedded::prompts_documents_create_workbook_txt
                                      : embedded::prompts_documents_edit_workbook_txt;
  }
  return mode == ScriptMode::Create ? embedded::prompts_documents_create_document_txt
                                    : embedded::prompts_documents_edit_document_txt;
}

Result<Snapshot> Snapshot::take(const fs::path& file, DocFormat format, const fs::path& workspace) {
  const auto kind = format == DocFormat::Xlsx ? "xlsx" : "docx";
  const auto root = TRY(WorkspaceRoot::open(workspace));
  // O_NONBLOCK matters if the name turns out to be a FIFO: a plain read-only open would wait there
  // for a writer, while this one returns at once.
  const auto opened = root.open(file, O_RDONLY | O_NONBLOCK);
  if (!opened) return fail("Failed to open {}: {}", kind, opened.error().message);
  if (format == DocFormat::Xlsx) return Snapshot(TRY(snapshot::snapshot_xlsx(*opened, file)));
  return Snapshot(TRY(snapshot::snapshot_docx(*opened, file)));
}

bool Snapshot::is_blank() const {
  // Exactly one of the two pointers is set, so a null workbook() means that document() can be
  // dereferenced.
  return (workbook() ? workbook()->cell_count() : document()->paragraphs_with_text()) == 0;
}

std::string Snapshot::describe(const snapshot::Focus& focus) const {
  return workbook() ? format_xlsx_context_for_llm(*workbook(), focus)
                    : format_docx_context_for_llm(*document(), focus);
}

snapshot::FileDiff Snapshot::changes_to(const Snapshot& after) const {
  // This snapshot's format picks the branch, and the pointer from `after` is dereferenced
  // untested: it would be null for the other format.
  return workbook() ? compute_diff(*workbook(), *after.workbook())
                    : compute_diff(*document(), *after.document());
}

Result<OpenedDocument> open_document(const fs::path& file, const fs::path& workspace) {
  const auto root = TRY(WorkspaceRoot::open(workspace));
  auto opened = TRY(with_context(root.open(file, O_RDONLY | O_NONBLOCK), "Failed to open"));
  // Descriptor 7 gives "/proc/self/fd/7", which leads to the opened file even if its name is
  // replaced meanwhile. The path works only while the descriptor is open, which is why both are
  // returned together.
  fs::path path = fmt::format("/proc/self/fd/{}", opened.descriptor());
  return OpenedDocument{std::move(opened), std::move(path)};
}

Result<std::optional<std::string>> check_integrity(const fs::path& file, DocFormat format,
                                                   const fs::path& workspace) {
  const auto opened = TRY(open_document(file, workspace));
  const auto report = format == DocFormat::Xlsx ? integrity::validate_xlsx(opened.path)
                                                : integrity::validate_docx(opened.path);
  // A critical finding turns the whole report into the error; lesser ones are returned as a value,
  // so a caller must look at the text even on success.
  if (report.has_critical()) return fail("Integrity check failed: {}", *report.to_tool_warnings());
  return report.to_tool_warnings();
}

}  // namespace velmar_desktop::tools::doc_subagent
