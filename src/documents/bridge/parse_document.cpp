/*
 * Picks a reader by the file's extension and converts what it gives to the neutral model. The
 * cache is used at two levels: the outer one keeps the converted document for each path and
 * extent, and inside it the Word, Excel and PDF models are kept by their read settings. Markdown
 * and CSV have no inner level, but are opened through the cache as well, so the same workspace
 * bound holds for them.
 */
#include "documents/bridge/parse_document.h"

#include "base/text.h"
#include "docproc/parse/csv.h"
#include "docproc/parse/markdown.h"
#include "docproc/parse/pdf.h"
#include "documents/bridge/convert.h"

namespace velmar_desktop::tools::docproc_bridge {
namespace {

using namespace docproc::model;
using doc_cache::DocCache;

constexpr std::uint64_t MAX_TEXT_BYTES = 128 << 20;

Result<DocumentFormat> format_of(const fs::path& path) {
  // The name alone decides, in any letter case; a name without an extension is refused.
  const auto extension = base::lower_extension(path);
  if (extension == "md" || extension == "markdown") return DocumentFormat::Markdown;
  if (extension == "csv") return DocumentFormat::Csv;
  if (extension == "pdf") return DocumentFormat::Pdf;
  if (extension == "docx") return DocumentFormat::Docx;
  if (extension == "xlsx" || extension == "xlsm") return DocumentFormat::Xlsx;
  return fail("Unsupported format: .{}", extension);
}

Result<ParsedDocument> parse_text(const fs::path& path, const DocumentSource& source,
                                  const DocCache& cache) {
  if (source.size_bytes > MAX_TEXT_BYTES) return fail("Cannot read file: it is too large");
  const auto file = TRY(with_context(cache.open(path), "Cannot read file"));
  const auto info = TRY(with_context(base::file_info(file), "Cannot read file"));
  // Asked of the open handle, so the answer is about the very file that is read next.
  if (!info.is_file()) return fail("Cannot read file: Not a regular file");
  // No further than the bound, should a command have grown it since its size was taken.
  const auto bytes = TRY(with_context(file.read(MAX_TEXT_BYTES + 1), "Cannot read file"));
  // The read asked for one byte more than the bound, so a longer file shows itself here instead of
  // being cut silently.
  if (bytes.size() > MAX_TEXT_BYTES) return fail("Cannot read file: it is too large");
  const auto text = base::to_valid_utf8(bytes);
  return source.format == DocumentFormat::Csv
             ? docproc::parse::csv::parse_csv(text, source)
             : docproc::parse::markdown::parse_markdown(text, source);
}

ParsedDocument convert_pages(const pdf::models::PdfDocument& document, DocumentSource source) {
  std::vector<docproc::parse::pdf::PdfPage> pages;
  pages.reserve(document.pages.size());
  for (const auto& page : document.pages) pages.push_back({page.text, page.number});
  return docproc::parse::pdf::convert_pdf(pages, document.total_pages, std::move(source));
}

Result<ParsedDocument> read_and_convert(const fs::path& path, DocumentFormat format,
                                        DocCache& cache, const std::stop_token& stop,
                                        Extent extent) {
  DocumentSource source{.path = path, .format = format};
  if (const auto info = base::file_info(path)) source.size_bytes = info->size;

  if (format == DocumentFormat::Docx) {
    // The extent plays no part for Word: quick and whole requests share this parsed model, though
    // the outer level keeps a converted document for each.
    const auto document =
        TRY(get_or_parse_docx(cache, path, docx::models::DocxReadConfig::quick()));
    return convert_docx(*document, std::move(source));
  }
  if (format == DocumentFormat::Xlsx) {
    auto config = xlsx::models::XlsxReadConfig::quick();
    // Only the row bound is lifted; the other quick settings stay.
    if (extent == Extent::Whole) config.max_rows.reset();
    const auto workbook = TRY(get_or_parse_xlsx(cache, path, config));
    return convert_xlsx(*workbook, std::move(source));
  }
  if (format == DocumentFormat::Pdf) {
    using Config = pdf::models::PdfReadConfig;
    const auto config = extent == Extent::Whole ? Config::deep() : Config::quick();
    const auto document = TRY(get_or_parse_pdf(cache, path, config, stop));
    return convert_pages(*document, std::move(source));
  }
  return parse_text(path, source, cache);
}

}  // namespace

Result<SharedDocument> parse_document(const fs::path& path, DocCache& cache,
                                      const std::stop_token& stop, Extent extent) {
  const auto format = TRY(format_of(path));
  // The lambda looks things up in the same cache, which works because no lock is held while it
  // runs.
  return cache.get_or_parse<ParsedDocument>(
      path, extent, [&] { return read_and_convert(path, format, cache, stop, extent); });
}

}  // namespace velmar_desktop::tools::docproc_bridge
