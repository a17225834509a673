#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

/// A value, or the text that says why there is none.
template <class T = void>
using Result = std::expected<T, std::string>;

/// The error of work that ended because its stop token fired.
inline constexpr const char* CANCELLED = "cancelled";

/// A failure with a formatted text: `return fail("No such sheet: {}", name);`
template <class... Args>
[[nodiscard]] std::unexpected<std::string> fail(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(fmt::format(text, std::forward<Args>(args)...));
}

/// `result`, with a failure reworded as "<step>: <cause>".
template <class T, class E>
[[nodiscard]] Result<T> with_context(std::expected<T, E> result, std::string_view step) {
  if (!result) return fail("{}: {}", step, std::string(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

/// The value of an `expected`; on a failure, the enclosing function returns that failure.
/// Give it a statement of its own: g++ 12 leaks the finished members of an aggregate that a
/// `TRY` leaves half built.
#define TRY(...)                                                    \
  ({                                                                \
    auto tried_ = (__VA_ARGS__);                                    \
    if (!tried_) return std::unexpected(std::move(tried_).error()); \
    std::move(tried_).value();                                      \
  })
