#pragma once

/// The letters of columns, which count from 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmar_desktop::tools::xlsx {

/// In either case; the empty text is column A. None for other characters, and beyond "CRXO".
std::optional<std::uint16_t> letter_to_col(std::string_view letters);
std::string col_to_letter(std::size_t column);
/// "B7"
std::string cell_name(std::uint32_t row, std::uint16_t column);

}  // namespace velmar_desktop::tools::xlsx
