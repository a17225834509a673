#pragma once

/// The text of runs, which reads alike in paragraphs, cells, notes and comments.

#include "documents/docx/models.h"
#include "documents/docx/styles.h"
#include "documents/ooxml/reading.h"

namespace velmar_desktop::tools::docx::parser {

/// What the readers of paragraphs and tables look things up in.
struct Lookups {
  /// The file name of the image that the current `blip` shows, when images are to be marked.
  std::optional<std::string_view> image_name(const base::XmlReader& xml) const;

  styles::StyleMap styles;
  styles::NumberingMap numbering;
  ooxml::Relationships relationships;
  models::DocxReadConfig config;
};

/// What the body may still take in memory. A few kilobytes of archive can hold millions of
/// paragraphs, or repeat one long link target without end.
class Room {
 public:
  void take(std::size_t bytes) { left_ = base::saturating_sub(left_, bytes); }
  /// Whether nothing is left beside the `pending` bytes that a reader is still gathering.
  bool is_full(std::size_t pending = 0) const { return pending >= left_; }

 private:
  static constexpr std::size_t MAX_BODY_BYTES = 128 << 20;
  std::size_t left_ = MAX_BODY_BYTES;
};

/// Follows runs and tracked changes through a stream of events.
class RunReader {
 public:
  explicit RunReader(models::TrackChangesMode mode) : mode_(mode) {}

  /// Appends what the event adds to `text`, and the marks of tracked changes to `marks`. Asks to
  /// skip the elements that hold no prose, or only a second copy of it.
  ooxml::Content read(const base::XmlReader& xml, base::XmlEvent event, std::string& text,
                      std::string& marks);
  /// Whether the reader stands in deleted content that is not to be shown.
  bool hidden() const { return deletions_ > 0 && mode_ == models::TrackChangesMode::Accepted; }

 private:
  void pass_tag(std::string_view name, bool starts, std::string& marks);

  models::TrackChangesMode mode_;
  int runs_ = 0;
  int deletions_ = 0;
  bool in_text_ = false;
};

}  // namespace velmar_desktop::tools::docx::parser
