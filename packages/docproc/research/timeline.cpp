/*
 * Turns the dates found in paragraphs into a timeline over all the documents. extract_timeline
 * walks each document's tree through collect_events, which carries the heading of the enclosing
 * section down with it. For each dated entity the surrounding sentence is cut out as the
 * description, and the type of event is guessed from its words. The events are sorted once all
 * documents have been read.
 */
#include "docproc/research/timeline.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace docproc::research::timeline {
namespace {

using namespace model;
using Kind = EventType::Kind;

// A dot between digits does not end a sentence, so "01.02.2024" and "1.5" stay whole. `at` must
// lie within the text.
bool ends_sentence(std::string_view text, std::size_t at) {
  const bool between_digits = at > 0 && at + 1 < text.size() &&
                              base::is_ascii_digit(text[at - 1]) &&
                              base::is_ascii_digit(text[at + 1]);
  return text[at] == '\n' || (text[at] == '.' && !between_digits);
}

std::string_view sentence_around(const Entity& entity, std::string_view text) {
  // A start beyond the text is clamped, as substr throws for such a position.
  auto start = std::min(entity.start, text.size());
  while (start > 0 && !ends_sentence(text, start - 1)) --start;
  auto last = entity.end;
  while (last < text.size() && !ends_sentence(text, last)) ++last;
  // The +1 keeps the closing dot, and trim removes a line break or the space after the previous
  // sentence. In "Paid. Due 01.02.2024. Thanks" the date gives "Due 01.02.2024."
  return base::trim(text.substr(start, last + 1 - start));
}

// The first match wins, so the order of the tests sets the priority: "Payment due" is a deadline,
// not a payment. Words are matched as parts of the text, which lets "terminat" find both
// "terminated" and "termination".
EventType guess_type(std::string_view description, std::string_view section) {
  const auto text = base::to_lower(description);
  if (base::contains_any(text, {"due", "deadline", "by "})) return {Kind::Deadline};
  if (base::contains_any(text, {"signed", "executed", "effective"})) return {Kind::Signed};
  if (base::contains_any(text, {"payment", "paid", "invoice"})) return {Kind::Payment};
  if (base::contains_any(text, {"amend", "revision", "update"})) return {Kind::Amendment};
  if (base::contains_any(text, {"terminat", "cancel", "expir"})) return {Kind::Termination};

  // The heading is consulted only if the sentence itself gave no hint.
  const auto heading = base::to_lower(section);
  if (heading.contains("payment")) return {Kind::Payment};
  if (heading.contains("terminat")) return {Kind::Termination};
  return {Kind::Custom, "event"};
}

void collect_events(Nodes nodes, const std::string& source,
                    const std::optional<std::string>& section, std::vector<TimelineEvent>& events) {
  for (const auto& node : nodes) {
    const auto* paragraph = node.as<Paragraph>();
    if (paragraph == nullptr) {
      const auto* nested = node.as<Section>();
      // A section replaces the heading for everything beneath it; other containers pass on the one
      // they were given. Events thus name their nearest section.
      collect_events(node.children(), source, nested ? nested->heading : section, events);
      continue;
    }
    const auto entities = std::make_shared<const std::vector<Entity>>(paragraph->entities);
    for (const auto& entity : *entities) {
      if (!entity.date) continue;
      const auto sentence = sentence_around(entity, paragraph->text);
      events.push_back({*entity.date, std::string(sentence), source, section,
                        guess_type(sentence, section.value_or("")), entities});
    }
  }
}

}  // namespace

std::string EventType::to_string() const {
  constexpr std::array NAMES{"Deadline", "Signed", "Payment", "Amendment", "Termination"};
  // The array has no name for `Custom`, so that kind is handled before the lookup. The others must
  // keep the order of the enum.
  return kind == Kind::Custom ? "Custom(\"" + label + "\")" : NAMES[std::to_underlying(kind)];
}

std::vector<TimelineEvent> extract_timeline(std::span<const LabelledDocument> documents) {
  std::vector<TimelineEvent> events;
  for (const auto& [label, document] : documents) {
    collect_events(document->nodes, label, std::nullopt, events);
  }
  // The sort must be stable, or events of the same date could lose their order in the documents.
  std::ranges::stable_sort(events, {}, &TimelineEvent::date);
  return events;
}

}  // namespace docproc::research::timeline
