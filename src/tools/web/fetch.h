#pragma once

/// Fetching a page without ever reaching this machine or the network around it.

#include "base/http.h"
#include "base/url.h"

namespace velmar_desktop::tools::web_extract {

/// Lets only http and https to public hosts pass.
Result<base::Url> parse_public_url(std::string_view text);

struct PageRequest {
  /// As `parse_public_url` gave it, and as the model wrote it.
  base::Url url;
  std::string_view url_text;
  /// How much is wanted of a body that is not HTML.
  std::size_t other_text_bytes = 0;
};

struct Page {
  /// In lower case; empty for none.
  std::string content_type;
  bool is_html = false;
  /// Valid UTF-8. HTML is cut at 2 MB; other text may be longer than was asked for.
  std::string text;
};

/// Follows redirects, and judges each hop by its host and by that host's addresses. All of it has
/// 30 s. The errors are worded for the model.
Result<Page> fetch_page(const PageRequest& request, const base::http::Network& network,
                        const std::stop_token& stop);

}  // namespace velmar_desktop::tools::web_extract
