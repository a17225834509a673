#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "documents/docx_editor/tree.h"

namespace velmar_desktop::tools::doc_edit {

/// Names Velmar and the present time as the origin of a change or a comment.
void sign(Node annotation, std::uint64_t id);
/// An id above those of all annotations below `root`.
std::uint64_t next_annotation_id(Node root);

/// Makes insertions and deletions either for good, or as tracked changes that can be rejected.
class Revisions {
 public:
  Revisions(Node document, bool track) : document_(document), track_(track) {}

  bool tracking() const { return track_; }

  /// For a run, a link, a paragraph, a row or a table that has just been put in its place.
  void note_inserted(Node node);
  void delete_run(Node run);
  void delete_row(Node row);
  /// Takes away a paragraph that has no text left and that follows `previous`.
  void delete_empty_paragraph(Node paragraph, Node previous);

 private:
  void mark(Node parent, const char* kind);
  void mark_paragraph(Node paragraph, const char* kind);
  void wrap(Node run, const char* kind);
  void lift_out_of_insertion(Node run);
  std::uint64_t take_id();

  Node document_;
  bool track_;
  std::optional<std::uint64_t> next_id_;
};

}  // namespace velmar_desktop::tools::doc_edit
