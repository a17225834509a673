#pragma once

/// What a script has changed, as far as two snapshots show it.

#include "documents/snapshot/docx_snapshot.h"
#include "documents/snapshot/xlsx_snapshot.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {

struct ChangeField {
  std::string field;
  std::string before;
  std::string after;
};

struct CellChange {
  std::string sheet;
  std::string cell_ref;
  std::vector<ChangeField> changes;
  Position position;
};

struct ParaChange {
  std::vector<ChangeField> changes;
  std::size_t index = 0;
};

struct FileDiff {
  std::size_t total_changes() const { return added + removed + modified; }

  /// The modified and the added cells of the sheets that both sides have.
  std::vector<CellChange> cell_changes;
  /// The modified paragraphs.
  std::vector<ParaChange> paragraph_changes;
  /// Sorted.
  std::vector<std::string> sheets_added;
  std::vector<std::string> sheets_removed;
  std::size_t added = 0;
  std::size_t removed = 0;
  std::size_t modified = 0;
};

/// Matches sheets by name. A formula that has only lost its stored result is unchanged, and so is
/// a cell that points at another entry of the style list that looks the same.
FileDiff compute_diff(const XlsxSnapshot& before, const XlsxSnapshot& after);
/// Matches paragraphs by position.
FileDiff compute_diff(const DocxSnapshot& before, const DocxSnapshot& after);

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
