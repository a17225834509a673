#pragma once

#include <optional>
#include <string>

#include "docproc/html/document.h"

namespace velmar_desktop::tools::web_extract {

struct PageMetadata {
  /// Empty for none.
  std::string title;
  std::optional<std::string> author;
  /// As the page states it, without the time of an ISO date.
  std::optional<std::string> published;
};

PageMetadata extract_metadata(const docproc::html::Document& page);

}  // namespace velmar_desktop::tools::web_extract
