#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmar_desktop::tools::doc_create {

/// A stretch of text with one look.
struct Span {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool code = false;
  /// Empty for none.
  std::string link;
};

/// Reads **bold**, *italic*, `code` and [links](https://example.org). A mark without its partner,
/// or one behind a backslash, is plain text; so is a link that is not for the web or for mail.
std::vector<Span> parse_inline(std::string_view markdown);

}  // namespace velmar_desktop::tools::doc_create
