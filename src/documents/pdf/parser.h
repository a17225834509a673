#pragma once

/// PDFs are read by resources/scripts/pdf_extract.py, in a child process.

#include <stop_token>

#include "base/process.h"
#include "base/result.h"
#include "documents/pdf/models.h"

namespace velmar_desktop::tools::pdf::parser {

/// The text of the first `config.max_pages` pages, without tables or OCR.
Result<models::PdfDocument> parse_pdf(const fs::path& path, const models::PdfReadConfig& config,
                                      std::stop_token stop = {});

/// The script on disk, in a folder of its own that nobody else can put a module into.
class Extractor {
 public:
  static Result<Extractor> create();

  /// Fails only when `python` cannot be started. A run that is stopped, or takes too long, ends as
  /// one that failed.
  Result<base::ProcessOutput> run(const std::string& python, const fs::path& pdf,
                                  const models::PdfReadConfig& config, std::stop_token stop) const;

 private:
  explicit Extractor(base::TempDir folder) : folder_(std::move(folder)) {}
  base::TempDir folder_;
};

/// The pages in the script's answer.
models::PdfDocument document_of(const Json& answer);

}  // namespace velmar_desktop::tools::pdf::parser
