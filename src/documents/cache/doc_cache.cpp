/*
 * Keeps parsed models by path and trusts them only while the file's modification time and size
 * stay the same. `get_or_parse` takes that stamp, searches the readings kept under it and, on a
 * miss, parses and adds a new one. The stamp is taken before parsing, so when it changes meanwhile
 * the new reading no longer matches and the next request parses again.
 */
#include "documents/cache/doc_cache.h"

#include <fcntl.h>

#include "documents/docx/parser.h"
#include "documents/pdf/parser.h"
#include "documents/xlsx/parser.h"

namespace velmar_desktop::tools::doc_cache {

base::FileResult<base::File> DocCache::open(const fs::path& path) const {
  // Without O_NONBLOCK, opening a pipe that nobody writes to would hang the thread.
  if (root_) return root_->open(path, O_RDONLY | O_NONBLOCK);
  return base::File::open(path, O_RDONLY | O_NONBLOCK);
}

void DocCache::remove(const fs::path& path) {
  // Models already handed out live on through their shared pointers.
  entries_.lock()->erase(path);
}

Result<DocCache::Stamp> DocCache::stamp_of(const fs::path& path) {
  const auto info = TRY(with_context(base::file_info(path), "Cannot stat file"));
  return Stamp(info.modified, info.size);
}

std::vector<std::any> DocCache::readings_of(const fs::path& path, const Stamp& stamp) {
  const auto entries = entries_.lock();
  const auto found = entries->find(path);
  if (found == entries->end() || found->second.stamp != stamp) return {};
  // Returns a copy of the list, so the caller compares options with the lock released.
  return found->second.readings;
}

void DocCache::add_reading(const fs::path& path, const Stamp& stamp, std::any reading) {
  const auto entries = entries_.lock();
  auto& entry = (*entries)[path];
  // A different stamp throws out the readings of the old contents; the same one keeps them beside
  // the new. Two threads that miss together both add theirs, and later searches find the earlier.
  if (entry.stamp != stamp) entry = {.stamp = stamp};
  entry.readings.push_back(std::move(reading));
}

std::shared_ptr<DocCache> new_doc_cache(const fs::path& workspace) {
  if (workspace.empty()) return std::make_shared<DocCache>();
  auto root = WorkspaceRoot::open(workspace);
  return std::make_shared<DocCache>(root ? std::optional(std::move(*root)) : std::nullopt);
}

Result<Shared<docx::models::Document>> get_or_parse_docx(
    DocCache& cache, const fs::path& path, const docx::models::DocxReadConfig& config) {
  return cache.get_or_parse<docx::models::Document>(
      path, config, [&]() -> Result<docx::models::Document> {
        // Runs only on a miss. An error leaves `get_or_parse` before anything is stored, so the
        // next request tries again.
        const auto file = TRY(with_context(cache.open(path), "DOCX parse error: IO error"));
        return with_context(docx::parser::parse_docx(file, config), "DOCX parse error");
      });
}

Result<Shared<xlsx::models::Workbook>> get_or_parse_xlsx(
    DocCache& cache, const fs::path& path, const xlsx::models::XlsxReadConfig& config) {
  return cache.get_or_parse<xlsx::models::Workbook>(
      path, config, [&]() -> Result<xlsx::models::Workbook> {
        const auto file = TRY(with_context(cache.open(path), "XLSX parse error: IO error"));
        return with_context(xlsx::parser::parse_xlsx(file, config), "XLSX parse error");
      });
}

Result<Shared<pdf::models::PdfDocument>> get_or_parse_pdf(DocCache& cache, const fs::path& path,
                                                          const pdf::models::PdfReadConfig& config,
                                                          const std::stop_token& stop) {
  return cache.get_or_parse<pdf::models::PdfDocument>(
      path, config, [&]() -> Result<pdf::models::PdfDocument> {
        const auto file = TRY(with_context(cache.open(path), "PDF parse error: IO error"));
        return with_context(pdf::parser::parse_pdf(file, config, stop), "PDF parse error");
      });
}

}  // namespace velmar_desktop::tools::doc_cache
