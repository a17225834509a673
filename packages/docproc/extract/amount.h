#pragma once

/// Reading numbers as people write them.

#include <optional>
#include <string>
#include <string_view>

namespace docproc::extract {

/// The ASCII digits of `text`, and those of its characters that are in `others`.
std::string digits_and(std::string_view others, std::string_view text);
/// `text` without its spaces and no-break spaces.
std::string without_spaces(std::string_view text);
/// `text` without what groups digits: commas, spaces and no-break spaces.
std::string without_grouping(std::string_view text);
/// "1.234,50 €" becomes "1234.50 €". A text without a decimal comma stays as it is.
std::string with_decimal_point(std::string_view text);
/// As `base::parse_double`, but "nan", "inf" and what is too large do not read.
std::optional<double> parse_finite(std::string_view text);

}  // namespace docproc::extract
