/*
 * Strips and rewrites amounts as text, so that `parse_finite` can read them as numbers. The
 * helpers leave their input alone and return new strings, which lets callers chain the ones they
 * need.
 */
#include "docproc/extract/amount.h"

#include "base/number.h"
#include "base/text.h"

namespace docproc::extract {
namespace {

/// Whether `tail`, which follows a comma, holds decimals and no group of thousands.
bool holds_decimals(std::string_view tail) {
  // In "1,234" three digits follow the comma, so it groups; in "1,234.50" the digit after the
  // point rules decimals out. Other characters are skipped, so "50 €" has two digits.
  std::size_t digits = 0;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (!base::is_ascii_digit(tail[i])) continue;
    if (i > 0 && tail[i - 1] == '.') return false;
    ++digits;
  }
  return digits == 1 || digits == 2;
}

}  // namespace

std::string digits_and(std::string_view others, std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (base::is_ascii_digit(c) || others.contains(c)) kept += c;
  }
  return kept;
}

std::string without_spaces(std::string_view text) {
  // A no-break space takes two bytes in UTF-8, which erasing a single `char` cannot match.
  auto rest = base::replace_all(text, "\u00A0", "");
  std::erase(rest, ' ');
  return rest;
}

std::string without_grouping(std::string_view text) {
  auto rest = without_spaces(text);
  std::erase(rest, ',');
  return rest;
}

std::string with_decimal_point(std::string_view text) {
  const auto comma = text.rfind(',');
  if (comma == std::string_view::npos || !holds_decimals(text.substr(comma + 1))) {
    return std::string(text);
  }
  // Only the last comma becomes the point: "1,234,56" gives "1234.56".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == comma) {
      out += '.';
    } else if (text[i] != '.' && text[i] != ',') {
      out += text[i];
    }
  }
  return out;
}

std::optional<double> parse_finite(std::string_view text) {
  const auto number = base::parse_double(text);
  return number && std::isfinite(*number) ? number : std::nullopt;
}

}  // namespace docproc::extract
