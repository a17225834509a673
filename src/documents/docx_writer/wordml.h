#pragma once

/// Pieces of WordprocessingML, for new documents and for what is added to existing ones. They use
/// the prefix "w", and depend on no style of the document.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar_desktop::tools::doc_create {

inline constexpr std::string_view WORD_NAMESPACE =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

/// Registers a link's address with the part, and gives the id of its relationship.
using AddLink = std::function<std::string(std::string_view address)>;
using Row = std::vector<std::string>;

/// The content of a run for literal text; tabs and line breaks become their elements.
std::string text_xml(std::string_view text);
/// The runs for a text with inline Markdown.
std::string runs_xml(std::string_view markdown, const AddLink& add_link, bool bold = false);
/// A table across the page, as wide as its longest row. `headers` may be empty.
std::string table_xml(const Row& headers, const std::vector<Row>& rows, const AddLink& add_link);
/// A whole part, whose root element `w:<root>` holds `content`.
std::string part_xml(std::string_view root, std::string_view content);
/// The entry of the content types for a part of that kind, such as "comments".
std::string content_type_xml(std::string_view part, std::string_view kind);

}  // namespace velmar_desktop::tools::doc_create
