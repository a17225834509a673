#pragma once

#include "documents/docx/runs.h"

namespace velmar_desktop::tools::docx::parser {

/// Reads the paragraph that has just started, through its end tag. None when it is empty and the
/// options drop such paragraphs; the XML reader's message when it is damaged.
Result<std::optional<models::Paragraph>> parse_paragraph(base::XmlReader& xml,
                                                         const Lookups& lookups, Room& room);

}  // namespace velmar_desktop::tools::docx::parser
