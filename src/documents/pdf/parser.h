#pragma once

/// PDFs are read by resources/scripts/pdf_extract.py, in a confined child process.

#include <stop_token>

#include "base/process.h"
#include "base/result.h"
#include "documents/pdf/models.h"

namespace velmar_desktop::tools::pdf::parser {

/// The text of the first `config.max_pages` pages of the open file `pdf`, without tables or OCR.
Result<models::PdfDocument> parse_pdf(const base::File& pdf, const models::PdfReadConfig& config,
                                      std::stop_token stop = {});
/// The same for the file at `path`, opened by name, for a caller that holds no workspace.
Result<models::PdfDocument> parse_pdf(const fs::path& path, const models::PdfReadConfig& config,
                                      std::stop_token stop = {});

/// Runs the script on the open file `pdf`, from its beginning, which the child reads on its
/// standard input: confined, it may open no file by name but those of the interpreter, writes
/// nothing and reaches no network. Fails only when `python` cannot be started. A run that is
/// stopped, or takes too long, ends as one that failed.
Result<base::ProcessOutput> run_extraction(const std::string& python, const base::File& pdf,
                                           const models::PdfReadConfig& config,
                                           std::stop_token stop);

/// The pages in the script's answer.
models::PdfDocument document_of(const Json& answer);

}  // namespace velmar_desktop::tools::pdf::parser
