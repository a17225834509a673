#pragma once

#include <optional>
#include <string>

#include "tools/tool.h"

/// The plain text of documents, kept in `.velmar/search_cache/`.
namespace velmar_desktop::tools::search_cache {

/// Both paths are canonical. None for a document that cannot be read or has no text.
std::optional<std::string> get_or_extract(const fs::path& workspace, const fs::path& document,
                                          doc_cache::DocCache& cache, const std::stop_token& stop);

}  // namespace velmar_desktop::tools::search_cache
