#pragma once

/// Markdown pipe tables.

#include <span>
#include <string>
#include <vector>

#include "docproc/html/document.h"

namespace velmar_desktop::tools::web_extract {

/// The page's tables of two rows or more. Nested tables repeat their rows, so a small page can
/// hold gigabytes of them: the list ends with the first row that takes it past `limit` bytes.
std::vector<std::string> extract_tables(const docproc::html::Document& page, std::size_t limit);

/// Each under a numbered heading.
std::string format_tables(std::span<const std::string> tables);

/// `text` made safe as a cell: on one line, and with "|" escaped.
std::string table_cell(std::string_view text);
std::string table_row(std::span<const std::string> cells);
/// The line below the first row.
std::string table_rule(std::size_t columns);

}  // namespace velmar_desktop::tools::web_extract
