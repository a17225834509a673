#include "runner/context/modes.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/number.h"
#include "base/text.h"
#include "runner/context/message_list.h"

namespace velmar_desktop::agent::runner {
namespace {

using enum ContextMode::Kind;

bool selects(const ContextMode& mode, std::uint32_t turn) {
  return std::ranges::find(mode.turns, turn) != mode.turns.end();
}

Messages history_exchange(const ContextMode& mode,
                          std::span<const session::TurnSummary> summaries) {
  std::vector<std::string> lines;
  for (const auto& summary : summaries) {
    if (selects(mode, summary.turn_id)) continue;
    lines.push_back(fmt::format("[Turn {}] {}", summary.turn_id, summary.to_compact_string()));
  }
  if (lines.empty()) return {};

  const auto* acknowledgement = mode.kind == SummariesOnly
                                    ? "Understood. I have the context from previous turns."
                                    : "Understood.";
  return {user_message(fmt::format("<conversation_history>\n{}\n</conversation_history>",
                                   base::join(lines, "\n"))),
          assistant_message(Json::array({text_block(acknowledgement)}))};
}

}  // namespace

std::string ContextMode::describe() const {
  if (kind == Selective) return fmt::format("Selective([{}])", fmt::join(turns, ", "));
  return kind == Full ? "Full" : "SummariesOnly";
}

ContextMode parse_context_mode(std::string_view text) {
  text = base::trim(text);
  if (text == "summaries_only") return {SummariesOnly};
  if (!text.starts_with("selective")) return {};
  for (const std::string_view prefix : {"selective:", "selective", ":", "["}) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  }
  while (text.ends_with(']')) text.remove_suffix(1);

  ContextMode mode{Selective};
  for (const auto piece : base::split(text, ",")) {
    const auto number = base::parse_u64(base::trim(piece));
    if (number && *number <= UINT32_MAX) mode.turns.push_back(*number);
  }
  return mode.turns.empty() ? ContextMode() : mode;
}

Messages assemble_context(const ContextMode& mode, Messages messages,
                          std::span<const session::TurnSummary> summaries) {
  if (mode.kind == Full || summaries.empty()) return messages;
  auto context = history_exchange(mode, summaries);
  const auto last_turn_start = find_last_user_turn_start(messages);
  std::uint32_t turn = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    turn += starts_user_turn(messages[i]);
    if (i >= last_turn_start || (turn > 0 && selects(mode, turn))) {
      context.push_back(std::move(messages[i]));
    }
  }
  return context;
}

}  // namespace velmar_desktop::agent::runner
