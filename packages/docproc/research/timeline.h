#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "docproc/model.h"

namespace docproc::research::timeline {

struct EventType {
  enum class Kind { Deadline, Signed, Payment, Amendment, Termination, Custom };

  /// `Deadline`, or `Custom("event")`.
  std::string to_string() const;

  Kind kind;
  /// `Custom` only.
  std::string label;
};

struct TimelineEvent {
  base::Date date;
  /// The sentence around the date.
  std::string description;
  /// The label of the document.
  std::string source;
  std::optional<std::string> section;
  EventType event_type;
  /// All those of the paragraph. Its events share them, as a log can hold thousands of dates.
  std::shared_ptr<const std::vector<model::Entity>> entities;
};

/// An event for each calendar date in a paragraph, by date and then in input order.
std::vector<TimelineEvent> extract_timeline(std::span<const model::LabelledDocument> documents);

}  // namespace docproc::research::timeline
