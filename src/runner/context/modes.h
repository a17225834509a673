#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session.h"

namespace velmar_desktop::agent::runner {

/// How much of the earlier turns the router thinks that the model needs.
struct ContextMode {
  enum class Kind { Full, Selective, SummariesOnly };

  /// For logs: "Selective([2, 5])".
  std::string describe() const;

  Kind kind = Kind::Full;
  /// Those that `Selective` sends whole, counted from 1.
  std::vector<std::uint32_t> turns;
};

/// What it does not know is `Full`.
ContextMode parse_context_mode(std::string_view text);

/// `messages` with summaries in place of the turns that `mode` leaves out. The last turn stays.
Messages assemble_context(const ContextMode& mode, Messages messages,
                          std::span<const session::TurnSummary> summaries);

}  // namespace velmar_desktop::agent::runner
