/*
 * Converts between column letters and numbers from 0, in a base of 26 whose digits run from 1 to
 * 26 without a zero.
 */
#include "documents/xlsx/columns.h"

#include "base/number.h"
#include "base/text.h"

namespace velmar_desktop::tools::xlsx {
namespace {

constexpr std::size_t LETTERS = 26;

}  // namespace

std::optional<std::uint16_t> letter_to_col(std::string_view letters) {
  std::size_t number = 0;
  for (const char letter : base::to_upper(letters)) {
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    // "AB" gives 1, then 1 * 26 + 2 = 28, and so column 27. The check in each round keeps long
    // input from overflowing.
    number = number * LETTERS + (letter - 'A' + 1);
    if (number > UINT16_MAX) return std::nullopt;
  }
  return static_cast<std::uint16_t>(base::saturating_sub(number, 1));
}

std::string col_to_letter(std::size_t column) {
  std::string letters;
  // Builds from the last letter: 27 becomes 28, which gives 'B', then 27 / 26 = 1, which gives
  // 'A'.
  for (auto number = column + 1; number > 0; number = (number - 1) / LETTERS) {
    letters.insert(letters.begin(), static_cast<char>('A' + (number - 1) % LETTERS));
  }
  return letters;
}

std::string cell_name(std::uint32_t row, std::uint16_t column) {
  // Widened first, so that the largest row does not wrap to 0.
  return col_to_letter(column) + std::to_string(std::uint64_t(row) + 1);
}

}  // namespace velmar_desktop::tools::xlsx
