#pragma once

/// PDFs are read by resources/scripts/pdf_extract.py, in a confined child process.

#include <stop_token>

#include "base/process.h"
#include "base/result.h"
#include "documents/pdf/models.h"

namespace velmar_desktop::tools::pdf::parser {

/// The text of the first `config.max_pages` pages, without tables or OCR.
Result<models::PdfDocument> parse_pdf(const fs::path& path, const models::PdfReadConfig& config,
                                      std::stop_token stop = {});

/// Runs the script on `pdf`, confined so that it reads that file alone and writes nothing. Fails
/// only when `python` cannot be started. A run that is stopped, or takes too long, ends as one that
/// failed.
Result<base::ProcessOutput> run_extraction(const std::string& python, const fs::path& pdf,
                                           const models::PdfReadConfig& config,
                                           std::stop_token stop);

/// The pages in the script's answer.
models::PdfDocument document_of(const Json& answer);

}  // namespace velmar_desktop::tools::pdf::parser
