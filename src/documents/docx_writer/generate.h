#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace velmar_desktop::tools::doc_create {

/// One block of a new document. Its texts may hold inline Markdown.
struct DocBlock {
  struct Heading {
    /// 1 to 6
    int level;
    std::string text;
    bool operator==(const Heading&) const = default;
  };
  struct Paragraph {
    std::string text;
    bool operator==(const Paragraph&) const = default;
  };
  /// The headers are bold. Rows may differ in length.
  struct Table {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Table&) const = default;
  };
  struct List {
    bool ordered;
    std::vector<std::string> items;
    bool operator==(const List&) const = default;
  };
  struct PageBreak {
    bool operator==(const PageBreak&) const = default;
  };

  bool operator==(const DocBlock&) const = default;

  std::variant<Heading, Paragraph, Table, List, PageBreak> content;
};

/// The bytes of a whole `.docx` package. The only theme is "default".
Result<std::string> generate_docx(const std::vector<DocBlock>& blocks, std::string_view theme,
                                  std::optional<std::string_view> header_text,
                                  std::optional<std::string_view> footer_text);

}  // namespace velmar_desktop::tools::doc_create
