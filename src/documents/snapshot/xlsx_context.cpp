/*
 * Renders a workbook snapshot as text for a language model: named ranges and typical formatting
 * first, then the sheets with one line per cell. The focus is turned into a selection that limits
 * the sheets and cells listed, while the two opening sections cover the whole workbook regardless.
 * A cell's line joins its position, its content and a hint about its style. Formulas without a
 * usable stored result are computed by one evaluator, which all cells of the call share.
 */
#include <algorithm>

#include "base/text.h"
#include "documents/snapshot/context.h"
#include "documents/snapshot/font_size.h"
#include "documents/snapshot/formula_eval.h"
#include "documents/xlsx/columns.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {
namespace {

// Below this bound a double holds whole numbers exactly and they fit into the 64-bit integer used
// for printing.
constexpr double MAX_WHOLE_NUMBER = 1e15;

/// The sheets and the cells that are shown.
struct Selection {
  // Both corners are included. Positions count from 0, and the defaults cover all cells.
  bool covers(Position at) const {
    return first.row <= at.row && at.row <= last.row && first.column <= at.column &&
           at.column <= last.column;
  }

  // Unset means all sheets.
  std::optional<std::string> sheet;
  Position first;
  Position last = {UINT32_MAX, UINT16_MAX};
};

std::string unquoted(std::string_view sheet) {
  // The length test is needed because a lone quote both starts and ends with one. 'It''s' in
  // quotes becomes It's.
  if (sheet.size() < 2 || !sheet.starts_with('\'') || !sheet.ends_with('\''))
    return std::string(sheet);
  return base::replace_all(sheet.substr(1, sheet.size() - 2), "''", "'");
}

// Falls back to showing more rather than nothing: no target or a range without a sheet selects the
// whole workbook, and a single cell such as "Data!B2" selects its whole sheet.
Selection selection_of(const Focus& focus) {
  if (!focus.target || focus.mode == ContextMode::Full) return {};
  const std::string_view target = *focus.target;
  if (focus.mode == ContextMode::Sheet) return {.sheet = unquoted(target)};

  const auto bang = target.find('!');
  if (bang == std::string_view::npos) return {};
  Selection selection{.sheet = unquoted(target.substr(0, bang))};
  const auto colon = target.find(':', bang);
  if (colon == std::string_view::npos) return selection;

  // "A:C" has no last row, and "2:5" no last column.
  const auto end = target.substr(colon + 1);
  // "Data!B2:D10" gives first = row 1, column 1 and last = row 9, column 3. A part missing from
  // the start comes out as 0, so "A:C" begins at row 0.
  selection.first = position_of(target.substr(bang + 1, colon - bang - 1));
  // Tested for digits and letters separately because position_of() returns 0 for a missing part,
  // which would cut the selection to the first row or column instead of leaving it open.
  if (std::ranges::any_of(end, base::is_ascii_digit)) selection.last.row = position_of(end).row;
  if (std::ranges::any_of(end, base::is_ascii_alpha))
    selection.last.column = position_of(end).column;
  return selection;
}

std::string named_ranges_section(const XlsxSnapshot& workbook) {
  if (workbook.named_ranges.empty()) return "";
  std::string out = "\n## Named Ranges (use these for cross-sheet references)\n";
  for (const auto& range : workbook.named_ranges)
    out += fmt::format("  {} = {}\n", range.name, range.reference);
  return out;
}

std::string number_format_note(const CellStyle& style) {
  return style.number_format.empty() ? ""
                                     : fmt::format(", NumberFormat('{}')", style.number_format);
}

std::string header_line(std::string_view sheet, const CellStyle& style) {
  auto line = fmt::format("  {} headers: Font(name='{}', size={}, bold={})", sheet, style.font_name,
                          size_text(style.font_size), style.bold);
  if (!style.fill_color.empty()) line += fmt::format(", Fill({})", style.fill_color);
  if (!style.border_bottom.empty()) line += fmt::format(", Border(bottom={})", style.border_bottom);
  return line + number_format_note(style) + "\n";
}

std::string formatting_section(const XlsxSnapshot& workbook) {
  std::string lines;
  for (const auto& [sheet, styles] : workbook.sheet_styles) {
    const auto& [header, data] = styles;
    // Without a header style the sheet gets no line at all, even if a data style was found.
    if (!header) continue;
    if (!header->font_name.empty()) lines += header_line(sheet, *header);
    // A data row that looks just like the header adds nothing and is left out.
    if (data && !data->font_name.empty() && data != header) {
      lines += fmt::format("  {} data: Font(name='{}', size={}){}\n", sheet, data->font_name,
                           size_text(data->font_size), number_format_note(*data));
    }
  }
  return lines.empty() ? "" : "\n## Formatting (match these when adding content)\n" + lines;
}

// Lists what differs from a plain look, in Python keyword form. Black text and the "General"
// format count as plain, and a cell with nothing to report gets an empty hint without the
// separator.
std::string style_hint(const CellStyle& style) {
  std::vector<std::string> font;
  if (!style.font_name.empty()) font.push_back(fmt::format("name='{}'", style.font_name));
  if (style.font_size > 0) font.push_back(fmt::format("size={}", whole_points(style.font_size)));
  if (style.bold) font.emplace_back("bold=True");
  if (!base::is_one_of(style.font_color, {"", "000000"}))
    font.push_back(fmt::format("color='{}'", style.font_color));

  std::vector<std::string> parts;
  if (!font.empty()) parts.push_back(fmt::format("Font({})", base::join(font, ", ")));
  if (!style.fill_color.empty())
    parts.push_back(fmt::format("PatternFill(fgColor='{}', fill_type='solid')", style.fill_color));
  if (!base::is_one_of(style.number_format, {"", "General"}))
    parts.push_back(fmt::format("number_format='{}'", style.number_format));
  if (!style.border_bottom.empty())
    parts.push_back(fmt::format("Border(bottom=Side(style='{}'))", style.border_bottom));
  return parts.empty() ? "" : " | " + base::join(parts, ", ");
}

std::string number_text(double value) {
  // 1200.0 prints as "1200" and 12.5 as "12.50". The size test comes first, so infinities and NaN
  // never reach the integer cast.
  const bool whole = std::abs(value) < MAX_WHOLE_NUMBER && value == std::trunc(value);
  return whole ? std::to_string(static_cast<std::int64_t>(value)) : base::format_fixed(value, 2);
}

std::string sheet_heading(const SheetSnapshot& sheet) {
  auto out = fmt::format("\n## Sheet: {}\n", sheet.name);
  if (sheet.hidden) out += "[HIDDEN SHEET]\n";
  if (sheet.is_protected) out += "[PROTECTED: some cells may be read-only]\n";
  if (!sheet.merged_ranges.empty()) {
    out += fmt::format("[MERGED CELLS: {}. Write only to top-left cell of each range.]\n",
                       base::join(sheet.merged_ranges, ", "));
  }
  if (sheet.cells.empty()) out += "(empty)\n";
  return out;
}

// A stored result is preferred and the evaluator is asked only when it is empty or zero. With 2
// and 3 in A1 and A2, SUM(A1:A2) without a result reads "=SUM(A1:A2) [=5]". If the evaluator has
// no value either, the formula stands alone, even where a zero was stored.
std::string cell_content(const CellSnapshot& cell, std::string_view sheet,
                         formula_eval::Evaluator& evaluator) {
  if (!cell.formula) return cell.value;
  // A writer that does not calculate stores no result, or a zero.
  if (!base::is_one_of(cell.value, {"", "0", "0.0"}))
    return fmt::format("={} [={}]", *cell.formula, cell.value);
  if (const auto value = evaluator.evaluate_formula(*cell.formula, sheet))
    return fmt::format("={} [={}]", *cell.formula, number_text(*value));
  return "=" + *cell.formula;
}

}  // namespace

std::string format_xlsx_context_for_llm(const XlsxSnapshot& workbook, const Focus& focus) {
  auto out = fmt::format("File: {}\n{}{}", workbook.path, named_ranges_section(workbook),
                         formatting_section(workbook));
  const auto selection = selection_of(focus);
  // Gets all sheets, not just the selected ones, since a shown formula may refer to a sheet that
  // is not shown. It lives across the loop so that cells computed for one formula serve the next.
  formula_eval::Evaluator evaluator(workbook.sheets);
  for (const auto& sheet : workbook.sheets) {
    // Names are compared exactly, including case; if none matches, no sheet follows the opening
    // sections.
    if (selection.sheet && sheet.name != *selection.sheet) continue;
    out += sheet_heading(sheet);
    for (const auto& [at, cell] : sheet.cells) {
      if (!selection.covers(at)) continue;
      out += fmt::format("  {}: {}{}\n", xlsx::cell_name(at.row, at.column),
                         cell_content(cell, sheet.name, evaluator),
                         style_hint(workbook.style_sheet.resolve(cell.style_index)));
    }
  }
  return out;
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
