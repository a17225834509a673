#include "base/number.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cstdlib>

#include <fmt/core.h>

#include "base/text.h"

namespace base {
namespace {

/// `from_chars` takes no "+".
std::string_view without_plus(std::string_view text) {
  return text.starts_with('+') && !text.starts_with("+-") ? text.substr(1) : text;
}

template <class T>
std::optional<T> parse_integer(std::string_view text) {
  text = without_plus(text);
  T value{};
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
  if (error != std::errc() || end != text.end()) return std::nullopt;
  return value;
}

/// `from_chars` does not say whether a number is too large or too small; `strtod` does.
double parse_out_of_range(std::string_view text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(std::string(text).c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
  text = without_plus(text);
  if (text.ends_with(')')) return std::nullopt;  // "nan(1)"
  double value = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
  if (error == std::errc::invalid_argument || end != text.end()) return std::nullopt;
  return error == std::errc::result_out_of_range ? parse_out_of_range(text) : value;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  return parse_integer<std::int64_t>(text);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  return parse_integer<std::uint64_t>(text);
}

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  constexpr double EXACT_INTEGERS = 1e15;
  const bool large = std::isfinite(value) && std::abs(value) >= EXACT_INTEGERS;

  // The fixed form of a large number shows its exact digits, not its shortest.
  std::array<char, 400> buffer;
  const auto style = large ? std::chars_format::scientific : std::chars_format::fixed;
  const auto written = std::to_chars(buffer.begin(), buffer.end(), value, style);
  const std::string_view text(buffer.data(), written.ptr);
  if (!large) return std::string(text);

  const auto e = text.find('e');
  auto digits = replace_all(text.substr(0, e), ".", "");
  const auto whole_size = *parse_u64(text.substr(e + 1)) + (value < 0 ? 2 : 1);
  if (digits.size() > whole_size) return digits.insert(whole_size, ".");
  digits.resize(whole_size, '0');
  return digits;
}

std::string format_fixed(double value, int decimals) {
  // The formatting library writes at most this many digits, and zeros, never the rest, after them.
  constexpr int MOST_FORMATTED_DIGITS = 767;
  if (std::isnan(value)) return "NaN";
  if (decimals <= MOST_FORMATTED_DIGITS || !std::isfinite(value)) {
    return fmt::format("{:.{}f}", value, decimals);
  }
  // The integer part of a double has at most 309 digits.
  std::string text(static_cast<std::size_t>(decimals) + 320, '\0');
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed, decimals);
  text.resize(written.ptr - text.data());
  return text;
}

}  // namespace base
