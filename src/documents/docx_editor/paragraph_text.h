#pragma once

#include <string>
#include <vector>

#include "documents/docx_editor/tree.h"

namespace velmar_desktop::tools::doc_edit {

/// The text of a paragraph as it reads with all tracked changes accepted, and where in the runs
/// each byte of it lies. Text boxes are paragraphs of their own.
class ParagraphText {
 public:
  explicit ParagraphText(Node paragraph);
  /// Only the text, into a buffer that the caller reuses for many paragraphs.
  static void read(Node paragraph, std::string& text);

  const std::string& text() const { return text_; }
  /// The properties of the run with the most text; an empty node when it has none.
  Node usual_look() const;

  /// Splits runs until that stretch of the text lies in runs that hold nothing else, and gives
  /// them. It can be called again for a stretch that ends before this one starts.
  Nodes isolate(std::size_t start, std::size_t end);

 private:
  /// A text, a tab or a break.
  struct Piece {
    Node node;
    std::size_t start;
    std::size_t end;
  };

  std::string text_;
  std::vector<Piece> pieces_;
};

/// The runs of a paragraph that are not deleted.
Nodes live_runs(Node paragraph);

}  // namespace velmar_desktop::tools::doc_edit
