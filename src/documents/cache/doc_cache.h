#pragma once

/// Parsed documents, kept for as long as their files do not change. Models are shared, never
/// copied, and several threads may use one cache at once.

#include <any>
#include <map>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/files.h"
#include "base/guarded.h"
#include "documents/docx/models.h"
#include "documents/pdf/models.h"
#include "documents/xlsx/models.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::doc_cache {

template <class Model>
using Shared = std::shared_ptr<const Model>;

class DocCache {
 public:
  /// With a workspace, every file is opened beneath its handle, so that a folder swapped for a
  /// link after a path was checked leads no read outside.
  explicit DocCache(std::optional<WorkspaceRoot> root = std::nullopt) : root_(std::move(root)) {}

  /// Opens a file to be read, beneath the workspace where the cache has one.
  base::FileResult<base::File> open(const fs::path& path) const;

  /// The model that `parse` gives for the file. One is kept for each value of `options`, so what a
  /// caller gets never depends on who read the file before. No lock is held while `parse` runs.
  template <class Model, class Options, class Parse>
  Result<Shared<Model>> get_or_parse(const fs::path& path, const Options& options,
                                     const Parse& parse) {
    using CachedDoc = std::pair<Options, Shared<Model>>;
    const auto stamp = TRY(stamp_of(path));
    for (const auto& reading : readings_of(path, stamp)) {
      const auto* cached = std::any_cast<CachedDoc>(&reading);
      if (cached != nullptr && cached->first == options) return cached->second;
    }
    auto parsed = TRY(parse());
    auto model = std::make_shared<const Model>(std::move(parsed));
    add_reading(path, stamp, CachedDoc(options, model));
    return model;
  }

  /// The next request reads the file again.
  void remove(const fs::path& path);

 private:
  /// The modification time and the size.
  using Stamp = std::pair<base::WallTime, std::uint64_t>;

  struct Entry {
    Stamp stamp;
    std::vector<std::any> readings;
  };

  static Result<Stamp> stamp_of(const fs::path& path);
  std::vector<std::any> readings_of(const fs::path& path, const Stamp& stamp);
  void add_reading(const fs::path& path, const Stamp& stamp, std::any reading);

  std::optional<WorkspaceRoot> root_;
  base::Guarded<std::map<fs::path, Entry>> entries_;
};

/// A cache that reads beneath the workspace when it is given and can be opened, and by name else.
std::shared_ptr<DocCache> new_doc_cache(const fs::path& workspace = {});

Result<Shared<docx::models::Document>> get_or_parse_docx(
    DocCache& cache, const fs::path& path, const docx::models::DocxReadConfig& config);
Result<Shared<xlsx::models::Workbook>> get_or_parse_xlsx(
    DocCache& cache, const fs::path& path, const xlsx::models::XlsxReadConfig& config);
Result<Shared<pdf::models::PdfDocument>> get_or_parse_pdf(DocCache& cache, const fs::path& path,
                                                          const pdf::models::PdfReadConfig& config,
                                                          const std::stop_token& stop);

}  // namespace velmar_desktop::tools::doc_cache
