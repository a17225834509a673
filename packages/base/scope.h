#pragma once

#include <memory>
#include <utility>

namespace base {

/// Runs an action when the scope is left, whichever way.
template <class Action>
class [[nodiscard]] OnExit {
 public:
  explicit OnExit(Action action) : action_(std::move(action)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() { action_(); }

 private:
  Action action_;
};

template <auto release>
struct Releaser {
  void operator()(auto* handle) const { release(handle); }
};

/// Owns a handle of a C library: `Owned<CURL, curl_easy_cleanup>`.
template <class T, auto release>
using Owned = std::unique_ptr<T, Releaser<release>>;

/// One visitor made of several lambdas, for `std::visit`.
template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

}  // namespace base
