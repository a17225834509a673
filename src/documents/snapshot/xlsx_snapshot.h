#pragma once

/// A workbook as the document sub-agent sees it: the cells that hold something, as they are stored.

#include <compare>
#include <optional>
#include <set>

#include "base/files.h"
#include "documents/snapshot/style_sheet.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {

/// Both count from 0.
struct Position {
  auto operator<=>(const Position&) const = default;

  std::uint32_t row = 0;
  std::uint16_t column = 0;
};

enum class CellKind { Text, Number, Formula, Boolean };

struct CellSnapshot {
  std::string cell_ref;
  std::string value;
  /// Without a leading "=", and never empty.
  std::optional<std::string> formula;
  CellKind kind = CellKind::Number;
  std::string style_hash;
  std::size_t style_index = 0;
};

struct SheetSnapshot {
  std::string name;
  std::map<Position, CellSnapshot> cells;
  std::vector<std::string> merged_ranges;
  bool hidden = false;
  bool is_protected = false;
  /// The cells that share another's formula. They are in `cells` only while they have a value.
  std::set<Position> sharing_a_formula;
};

struct NamedRange {
  std::string name;
  std::string reference;
};

/// The styles of the first cell of row 1 and of row 2.
struct DetectedStyles {
  std::optional<CellStyle> header;
  std::optional<CellStyle> data;
};

struct XlsxSnapshot {
  /// The first sheet of exactly that name.
  const SheetSnapshot* find_sheet(std::string_view name) const;
  std::size_t cell_count() const;

  std::string path;
  std::vector<SheetSnapshot> sheets;
  std::vector<NamedRange> named_ranges;
  /// By the name of each sheet that has cells.
  std::vector<std::pair<std::string, DetectedStyles>> sheet_styles;
  XlsxStyleSheet style_sheet;
};

/// Fails only for a file that is no workbook; damage inside it gives a smaller snapshot.
Result<XlsxSnapshot> snapshot_xlsx(const fs::path& path);
/// The same for a file that is open already; `path` is only recorded.
Result<XlsxSnapshot> snapshot_xlsx(const base::File& file, const fs::path& path);

/// "B3" is row 2, column 1. Other characters are passed over, and a missing half is 0.
Position position_of(std::string_view reference);

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
