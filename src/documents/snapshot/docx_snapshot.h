#pragma once

/// A Word document as the document sub-agent sees it.

#include <string>
#include <vector>

#include "base/files.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {

struct ParagraphSnapshot {
  std::string text;
  /// The id of its style; empty when it has none.
  std::string style;
  std::string style_hash;
  std::size_t index = 0;
};

/// What a paragraph style says itself, without what it inherits.
struct DocxStyleDetail {
  std::string style_id;
  std::string name;
  std::string font;
  std::string color;
  /// In points; 0 when it is not set.
  float size = 0;
  bool bold = false;
};

struct DocxSnapshot {
  bool has_revisions() const { return revision_count > 0; }
  std::size_t paragraphs_with_text() const;

  std::string path;
  /// Those of tables too. The paragraphs of a text box come before the one that holds it.
  std::vector<ParagraphSnapshot> paragraphs;
  /// Sorted.
  std::vector<std::string> revision_authors;
  /// Only those in use.
  std::vector<DocxStyleDetail> styles;
  std::size_t revision_count = 0;
};

/// Fails only for a file that is no document; damage inside it gives a smaller snapshot.
Result<DocxSnapshot> snapshot_docx(const fs::path& path);
/// The same for a file that is open already; `path` is only recorded.
Result<DocxSnapshot> snapshot_docx(const base::File& file, const fs::path& path);

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
