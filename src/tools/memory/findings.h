#pragma once

#include "base/files.h"
#include "base/json.h"

namespace velmar_desktop::tools::research_notes {

struct Finding {
  static Result<Finding> decode(const OrderedJson& value);
  OrderedJson to_json() const;
  /// What facts are compared by.
  std::string fact_key() const;

  std::string fact;
  std::optional<std::string> value;
  std::optional<std::string> unit;
  std::optional<std::string> source_url;
  std::optional<std::string> source_name;
  std::optional<std::string> date;
  std::string confidence;
  base::WallTime added_at = base::wall_now();
};

/// The content of one topic's file.
struct TopicNotes {
  static Result<TopicNotes> decode(const OrderedJson& value);

  /// In the order in which they were added.
  std::vector<Finding> findings;
};

/// The most that one topic's file may hold, some thousands of findings: a larger one, which a
/// command could leave, would take many times its size in memory to read. It is not read, and no
/// finding is added that would make a file larger.
inline constexpr std::size_t MAX_TOPIC_BYTES = 1 << 20;

/// A missing or blank file is an empty topic; a larger one than `MAX_TOPIC_BYTES` is refused.
Result<TopicNotes> load_notes(const fs::path& workspace, const fs::path& file);
Result<> save_notes(const fs::path& workspace, const fs::path& file, const TopicNotes& notes);

}  // namespace velmar_desktop::tools::research_notes
