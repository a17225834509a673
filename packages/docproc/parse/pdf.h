#pragma once

#include <span>
#include <string>

#include "docproc/model.h"

namespace docproc::parse::pdf {

struct PdfPage {
  std::string text;
  std::size_t page_number = 0;
};

/// Guesses a structure for extracted page texts: a line that looks like a title opens a section,
/// every other line is a paragraph, and a page break follows each page before the last.
model::ParsedDocument convert_pdf(std::span<const PdfPage> pages, std::size_t total_pages,
                                  model::DocumentSource source);

}  // namespace docproc::parse::pdf
