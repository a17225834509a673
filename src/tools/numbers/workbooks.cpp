/*
 * Loads workbooks through the document cache and picks out sheets, rows and cells for the
 * analyses. The pointers and spans it returns refer into the workbook, so the caller has to hold
 * that for as long as they are used.
 */
#include "tools/numbers/workbooks.h"

#include "base/text.h"

namespace velmar_desktop::tools::workbooks {

using namespace xlsx::models;

Result<doc_cache::Shared<Workbook>> load(const fs::path& path, const ToolContext& context,
                                         std::string_view step) {
  return with_context(get_or_parse_xlsx(*context.doc_cache, path, XlsxReadConfig::deep()), step);
}

const Sheet* chosen_sheet(const Workbook& workbook, const Json& input) {
  const auto name = base::get_string(input, "sheet");
  const auto found = std::ranges::find_if(workbook.sheets, [&](const Sheet& sheet) {
    return !name || base::equals_ignore_ascii_case(sheet.name, *name);
  });
  return found == workbook.sheets.end() ? nullptr : &*found;
}

std::span<const Row> below_header(const Sheet& sheet) {
  // An empty sheet has no row to skip, and a subspan from 1 would be out of range.
  return std::span(sheet.rows).subspan(sheet.rows.empty() ? 0 : 1);
}

const XlsxValue* value_at(const Row& row, std::uint16_t column) {
  const auto found = std::ranges::find(row.cells, column, &Cell::col);
  return found == row.cells.end() ? nullptr : &found->value;
}

}  // namespace velmar_desktop::tools::workbooks
