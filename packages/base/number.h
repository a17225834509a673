#pragma once

/// Reading and printing numbers, the same under every locale.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace base {

/// Reads the whole text as a decimal number: "+5", "5.", ".5", "1e3", "inf", "NaN". Blanks and
/// hexadecimal do not read. What is too large is infinite.
std::optional<double> parse_double(std::string_view text);
/// Reads the whole text as digits after an optional sign.
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

/// The shortest digits that read back as `value`, never with an exponent: "3", "0.1", "-0",
/// "NaN", "inf".
std::string format_double(double value);
/// `value` with exactly `decimals` decimals; an exact half goes to the even digit.
std::string format_fixed(double value, int decimals);

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

/// The whole part of `value`, held within the range of `T`. NaN gives 0.
template <std::integral T>
T saturating_cast(double value) {
  using Limits = std::numeric_limits<T>;
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(Limits::min())) return Limits::min();
  if (value >= static_cast<double>(Limits::max())) return Limits::max();
  return static_cast<T>(value);
}

}  // namespace base
