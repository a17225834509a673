#pragma once

#include <variant>

#include "base/scope.h"

namespace docproc {

/// A tagged union. A named type that derives from it can hold lists of itself.
template <class... Cases>
struct OneOf : std::variant<Cases...> {
  using std::variant<Cases...>::variant;

  /// Null when another case is held.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(this);
  }

  /// Calls the handler that takes the case that is held.
  template <class... Handlers>
  decltype(auto) match(const Handlers&... handlers) const {
    return std::visit(base::Overloaded<Handlers...>{handlers...},
                      static_cast<const std::variant<Cases...>&>(*this));
  }
};

}  // namespace docproc
