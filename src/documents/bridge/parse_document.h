#pragma once

#include "docproc/model.h"
#include "documents/cache/doc_cache.h"

namespace velmar_desktop::tools::docproc_bridge {

using SharedDocument = doc_cache::Shared<docproc::model::ParsedDocument>;

enum class Extent : std::uint8_t {
  Quick,  ///< the first pages of a long PDF and the first rows of a long sheet
  Whole,
};

/// A Word, Excel, PDF, Markdown or CSV file in the format-neutral model. Hidden sheets are left
/// out.
Result<SharedDocument> parse_document(const fs::path& path, doc_cache::DocCache& cache,
                                      const std::stop_token& stop = {},
                                      Extent extent = Extent::Quick);

}  // namespace velmar_desktop::tools::docproc_bridge
