/*
 * Turns a workbook that has already been read into text: its sheets in order, then the named
 * ranges and a closing summary. All text goes through one Output, which keeps the start and counts
 * the rest, so the writers need not watch the size themselves. For each sheet write_sheet picks a
 * single line, a pipe table or a tagged table. In the tagged form a MergeSweep follows the rows
 * downwards and the columns rightwards, so that columns covered by a merge get no cell of their
 * own.
 */
#include "documents/xlsx/renderer.h"

#include <algorithm>

#include "base/text.h"
#include "documents/ooxml/reading.h"

namespace velmar_desktop::tools::xlsx::renderer {
namespace {

using namespace models;

constexpr std::size_t MAX_RENDERED_BYTES = 128 << 20;

/// Keeps the start of what is written, and counts the rest.
class Output {
 public:
  explicit Output(std::size_t limit) : limit_(limit) {}

  // The start may overshoot the limit by part of one text, which finish cuts off. With a limit of
  // 10, a text of 4 bytes written 1000 times is appended three times, to 12 bytes, while the total
  // grows by 4000. The loop stops there, so a huge `times` costs no further work.
  void write(std::string_view text, std::size_t times = 1) {
    for (std::size_t i = 0; i < times && rendering_.start.size() < limit_; ++i) {
      rendering_.start += text;
    }
    rendering_.total_bytes += text.size() * times;
  }

  Rendering finish() && {
    // Shortens the start to a character boundary within the limit, so a character of several bytes
    // is dropped rather than split.
    rendering_.start.resize(base::cut_bytes(rendering_.start, limit_).size());
    return std::move(rendering_);
  }

 private:
  std::size_t limit_;
  Rendering rendering_;
};

/// Tells, row by row, where merged ranges start and which columns they cover.
class MergeSweep {
 public:
  explicit MergeSweep(std::vector<MergedRange> ranges) : ranges_(std::move(ranges)) {
    std::ranges::stable_sort(ranges_, {}, &MergedRange::first_row);
  }

  // Has to be called for a row before the two questions below are asked about it. It leaves in
  // active_ the ranges that reach this row, in the order of the first column they cover here.
  void enter_row(std::uint32_t row) {
    // While the rows go down, each range is entered once; a row above the last one starts the
    // sweep again from the top.
    if (row < row_) {
      active_.clear();
      next_ = 0;
    }
    row_ = row;
    while (next_ < ranges_.size() && ranges_[next_].first_row <= row) {
      active_.push_back(ranges_[next_++]);
    }
    std::erase_if(active_, [&](const MergedRange& range) { return range.last_row < row; });
    // The order can change between rows, because a range covers its corner's column in the rows
    // below but not in its first row.
    std::ranges::stable_sort(active_, {}, [&](const auto& range) { return first_covered(range); });
    passed_ = 0;
  }

  /// The span attributes of the range whose corner is in that column of the row.
  std::string attributes_at(std::size_t column) const {
    for (const auto& range : active_) {
      if (range.first_row != row_ || range.first_col != column) continue;
      return ooxml::span_attributes(base::saturating_sub(range.last_col, range.first_col) + 1,
                                    base::saturating_sub(range.last_row, range.first_row) + 1);
    }
    return "";
  }

  /// How many of the columns from `from` up to `to` no range covers. Asked from left to right.
  std::size_t count_uncovered(std::size_t from, std::size_t to) {
    std::size_t count = 0;
    // passed_ stays where the last call left it, so the ranges are walked once for all cells of a
    // row. For A1:C1 in row 0, asking from 1 to 5 finds columns 1 and 2 covered, moves `from` to 3
    // and counts 5 - 3 = 2.
    for (; passed_ < active_.size() && first_covered(active_[passed_]) < to; ++passed_) {
      const auto& range = active_[passed_];
      count += base::saturating_sub(first_covered(range), from);
      from = std::max({from, first_covered(range), range.last_col + std::size_t(1)});
      // A range that reaches past `to` is not passed yet, since the next call must still skip the
      // rest of its columns.
      if (from > to) break;
    }
    return count + base::saturating_sub(to, from);
  }

 private:
  /// A range does not cover its own corner.
  std::size_t first_covered(const MergedRange& range) const {
    return range.first_col + (range.first_row == row_ ? 1 : 0);
  }

  std::vector<MergedRange> ranges_;
  std::size_t next_ = 0;
  std::uint32_t row_ = 0;
  std::vector<MergedRange> active_;
  std::size_t passed_ = 0;
};

std::string number_text(double number) {
  // Negative zero equals 0 too, so it is written without its sign.
  return number == 0 ? "0" : base::format_double(number);
}

// A sheet whose rows hold no cells still counts as one column wide.
std::size_t count_columns(const Sheet& sheet) {
  std::size_t last = 0;
  for (const auto& row : sheet.rows) {
    for (const auto& cell : row.cells) last = std::max<std::size_t>(last, cell.col);
  }
  return last + 1;
}

/// Of cells that share a column, the last.
std::map<std::size_t, const Cell*> by_column(const Row& row) {
  std::map<std::size_t, const Cell*> cells;
  // The hint makes cells that come in column order cheap to add. The pointers lead into `row`,
  // which must outlive the map.
  for (const auto& cell : row.cells) cells.insert_or_assign(cells.end(), cell.col, &cell);
  return cells;
}

void write_pipe_table(Output& out, const Sheet& sheet, bool formulas) {
  const auto columns = count_columns(sheet);
  for (const auto& row : sheet.rows) {
    out.write("|");
    std::size_t next = 0;
    for (const auto& [column, cell] : by_column(row)) {
      // The map is sorted and holds each column once, so the subtraction cannot wrap. Cells in
      // columns 0 and 3 leave 3 - 1 = 2 empty cells between them.
      out.write("  |", column - next);
      out.write(fmt::format(" {} |", format_cell_value(cell->value, cell->formula, formulas)));
      next = column + 1;
    }
    out.write("  |", columns - next);
    // Markdown expects the separator right below the header, so the first row serves as one.
    if (&row == &sheet.rows.front()) {
      out.write("\n|");
      out.write("---|", columns);
    }
    out.write("\n");
  }
  out.write("\n");
}

void write_structured_table(Output& out, const Sheet& sheet, bool formulas) {
  constexpr std::string_view EMPTY_CELL = "[cell] \n";
  const auto columns = count_columns(sheet);
  MergeSweep merges(sheet.merged_ranges);
  out.write("[table]\n");
  for (const auto& row : sheet.rows) {
    out.write("[row]\n");
    merges.enter_row(row.index);
    std::size_t next = 0;
    for (const auto& [column, cell] : by_column(row)) {
      out.write(EMPTY_CELL, merges.count_uncovered(next, column));
      out.write(fmt::format("[cell{}] {}\n", merges.attributes_at(column),
                            format_cell_value(cell->value, cell->formula, formulas)));
      next = column + 1;
    }
    out.write(EMPTY_CELL, merges.count_uncovered(next, columns));
  }
  out.write("[/table]\n\n");
}

void write_sheet(Output& out, const Sheet& sheet, const XlsxReadConfig& config) {
  out.write(fmt::format("## Sheet: {}{}\n\n", sheet.name, sheet.hidden ? " [hidden]" : ""));
  if (sheet.rows.empty()) return out.write("[empty sheet]\n");

  // Pipe tables cannot express spans, so merged ranges force the tagged form in every mode but
  // Skip.
  if (config.tables == TableMode::Skip) {
    out.write(
        fmt::format("[sheet: {} rows x {} columns]\n", sheet.total_rows, count_columns(sheet)));
  } else if (config.tables == TableMode::Structured || !sheet.merged_ranges.empty()) {
    write_structured_table(out, sheet, config.formulas);
  } else {
    write_pipe_table(out, sheet, config.formulas);
  }
  if (sheet.truncated) {
    out.write(fmt::format("[... {} more rows]\n",
                          base::saturating_sub(sheet.total_rows, config.max_rows.value_or(0))));
  }
  if (!config.comments || sheet.comments.empty()) return;
  out.write("\n");
  for (const auto& comment : sheet.comments) {
    out.write(fmt::format("> Comment ({}, {}): {}\n", comment.author, comment.cell, comment.text));
  }
}

std::string closing_line(const Workbook& workbook) {
  std::vector<std::string> summaries;
  for (const auto& sheet : workbook.sheets) {
    summaries.push_back(fmt::format("{}: {} rows", sheet.name, sheet.total_rows));
  }
  const bool partial = std::ranges::any_of(workbook.sheets, &Sheet::truncated);
  return fmt::format("\n[Workbook: {} sheets ({}). {}]\n", workbook.sheets.size(),
                     base::join(summaries, ", "),
                     partial ? "Partial -- some sheets truncated." : "Complete.");
}

std::string value_text(const XlsxValue& value) {
  switch (value.kind) {
    case XlsxValue::Number: return number_text(value.number);
    // 0.256 becomes 26%. Rounding -0.4, from -0.004, gives negative zero, which number_text turns
    // into 0.
    case XlsxValue::Percent: return number_text(std::round(value.number * 100)) + "%";
    case XlsxValue::Bool: return value.flag ? "TRUE" : "FALSE";
    default: return value.text;
  }
}

}  // namespace

std::string format_cell_value(const XlsxValue& value, const std::optional<std::string>& formula,
                              bool show_formula) {
  if (!formula || !show_formula) return value_text(value);
  return fmt::format("{} (={})", value_text(value), *formula);
}

Rendering render_start(const Workbook& workbook, const XlsxReadConfig& config, std::size_t limit) {
  Output out(limit);
  for (const auto& sheet : workbook.sheets) {
    if (&sheet != &workbook.sheets.front()) out.write("\n");
    write_sheet(out, sheet, config);
  }
  if (config.named_ranges && !workbook.named_ranges.empty()) {
    out.write("\nNamed ranges:\n");
    for (const auto& range : workbook.named_ranges) {
      out.write(fmt::format("- {} = {}\n", range.name, range.reference));
    }
  }
  out.write(closing_line(workbook));
  return std::move(out).finish();
}

std::string render(const Workbook& workbook, const XlsxReadConfig& config) {
  return render_start(workbook, config, MAX_RENDERED_BYTES).start;
}

}  // namespace velmar_desktop::tools::xlsx::renderer
