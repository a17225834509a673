#pragma once

/// From the readers' models to the format-neutral one.

#include "docproc/model.h"
#include "documents/docx/models.h"
#include "documents/xlsx/models.h"

namespace velmar_desktop::tools::docproc_bridge {

/// Headings nest as sections. List items become paragraphs, which carry entities: the clauses of a
/// contract are list items. A table's first row gives its headers.
docproc::model::ParsedDocument convert_docx(const docx::models::Document& document,
                                            docproc::model::DocumentSource source);

/// Each sheet holds one table, whose headers are its first row.
docproc::model::ParsedDocument convert_xlsx(const xlsx::models::Workbook& workbook,
                                            docproc::model::DocumentSource source);

}  // namespace velmar_desktop::tools::docproc_bridge
