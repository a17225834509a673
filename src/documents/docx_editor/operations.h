#pragma once

#include "documents/docx_editor/workbench.h"

namespace velmar_desktop::tools::doc_edit {

/// Each gives a line that says what it did.
Result<std::string> perform(Workbench& bench, const ReplaceText& operation);
Result<std::string> perform(Workbench& bench, const SetParagraph& operation);
Result<std::string> perform(Workbench& bench, const InsertParagraph& operation);
Result<std::string> perform(Workbench& bench, const InsertTable& operation);
Result<std::string> perform(Workbench& bench, const EditTableCell& operation);
Result<std::string> perform(Workbench& bench, const AddTableRow& operation);
Result<std::string> perform(Workbench& bench, const DeleteTableRow& operation);
Result<std::string> perform(Workbench& bench, const AddComment& operation);
Result<std::string> perform(Workbench& bench, const DeleteComment& operation);

/// The paragraphs below `root` whose text holds `sought`, as they were before any of them is
/// changed; without the copies of text boxes that are kept for old programs.
Nodes paragraphs_holding(Node root, std::string_view sought);

}  // namespace velmar_desktop::tools::doc_edit
