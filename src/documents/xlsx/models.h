#pragma once

/// A workbook as it is read, and the options of reading it. Rows and columns count from 0.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "documents/ooxml/table_mode.h"

namespace velmar_desktop::tools::xlsx::models {

using ooxml::TableMode;

/// The value that the file holds for a cell; no formula is evaluated.
struct XlsxValue {
  enum Kind : std::uint8_t { Text, Number, Bool, Date, Percent, Error, Empty };

  bool operator==(const XlsxValue&) const = default;

  Kind kind = Empty;
  /// Of a Bool.
  bool flag = false;
  /// Of a Number, or of a Percent as a fraction.
  double number = 0;
  /// Of a Text, an Error, or a Date ("2023-03-15", "2023-03-15T18:00:00" or "18:00:00").
  std::string text;
};

struct Cell {
  /// Without its "=". Only when the options ask for formulas.
  std::optional<std::string> formula;
  /// Empty only for a formula that the file holds no result for.
  XlsxValue value;
  std::uint16_t col = 0;
};

struct Row {
  std::vector<Cell> cells;
  std::uint32_t index = 0;
};

/// Inclusive, and first is never beyond last.
struct MergedRange {
  std::uint32_t first_row = 0;
  std::uint32_t last_row = 0;
  std::uint16_t first_col = 0;
  std::uint16_t last_col = 0;
};

struct CellComment {
  /// Such as "B3".
  std::string cell;
  std::string author;
  std::string text;
};

struct Sheet {
  std::string name;
  std::vector<Row> rows;
  /// They follow the rows in the file, so a truncated sheet has none.
  std::vector<MergedRange> merged_ranges;
  std::vector<CellComment> comments;
  /// Also counts the rows that were not read.
  std::size_t total_rows = 0;
  bool hidden = false;
  bool truncated = false;
};

struct NamedRange {
  std::string name;
  std::string reference;
};

struct Workbook {
  std::vector<Sheet> sheets;
  std::vector<NamedRange> named_ranges;
};

enum class SheetMode : std::uint8_t { AllVisible, All, Named };

struct XlsxReadConfig {
  static XlsxReadConfig quick();
  static XlsxReadConfig deep();

  /// Takes the options that a tool's input names. A value of the wrong type changes nothing.
  void apply_overrides(const Json& input);
  bool operator==(const XlsxReadConfig&) const = default;

  /// For each sheet.
  std::optional<std::size_t> max_rows;
  SheetMode sheets = SheetMode::AllVisible;
  /// For `SheetMode::Named`; ASCII letters match in either case.
  std::vector<std::string> sheet_names;
  bool formulas = false;
  bool comments = false;
  bool named_ranges = false;
  bool skip_empty_rows = true;
  TableMode tables = TableMode::Markdown;
};

}  // namespace velmar_desktop::tools::xlsx::models
