/*
 * Inserts tables and edits their cells and rows. Rows are addressed by their index in a list that
 * is taken when a table is first touched, so that indexes hold through a series of operations; a
 * deleted row leaves an unusable slot, and an added one gets no index. Columns are grid positions,
 * counted through spans and vertical merges. New tables and rows are built at the end of the body
 * and then moved by bench.place.
 */
#include <algorithm>

#include "documents/docx_editor/operations.h"
#include "documents/docx_editor/paragraph_text.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

// A row is gone when its slot was emptied by DeleteTableRow, or when it is still in the tree with
// a tracked deletion on it.
bool is_deleted(Node row) {
  return !row || row.child("w:trPr").child("w:del");
}

Nodes live_rows(Node table) {
  auto rows = members(table, {"w:tr"});
  std::erase_if(rows, is_deleted);
  return rows;
}

/// The rows that the table had when it was first touched.
Result<Nodes*> rows_of(Workbench& bench, const Target& target) {
  const auto table = TRY(bench.find(target));
  if (!is(table, "w:tbl")) return std::unexpected("the element is not a table");
  // A later call keeps the first list, as try_emplace does not replace an entry. After row 1 of
  // three is deleted, the third row is still row 2.
  return &bench.table_rows.try_emplace(table, members(table, {"w:tr"})).first->second;
}

Result<Node> row_at(const Nodes& rows, std::uint64_t index) {
  if (index >= rows.size())
    return fail("row {} is out of range; the table has {} rows", index, rows.size());
  if (is_deleted(rows[index])) return fail("row {} has been deleted", index);
  return rows[index];
}

bool starts_merge(Node cell) {
  return cell.child("w:tcPr").child("w:vMerge").attribute("w:val").value() ==
         std::string_view("restart");
}

// A w:vMerge with any value but "restart", or with none, belongs to the cell above.
bool continues_merge(Node cell) {
  return cell.child("w:tcPr").child("w:vMerge") && !starts_merge(cell);
}

/// Columns are those of the table's grid, of which a merged cell covers several.
Result<Node> cell_at(Node row, std::uint64_t column) {
  // With a w:gridBefore of 1 and cells that span 2 and 1 columns, the cells start at columns 1 and
  // 3. Column 2 is then refused in favour of column 1, and column 0 has no cell.
  std::uint64_t start = row.child("w:trPr").child("w:gridBefore").attribute("w:val").as_uint();
  for (const auto cell : members(row, {"w:tc"})) {
    // A cell without w:gridSpan reads as 0 and counts as one column.
    const auto end =
        start + std::max(cell.child("w:tcPr").child("w:gridSpan").attribute("w:val").as_uint(), 1U);
    if (column > start && column < end)
      return fail("column {} is merged into column {}; edit that cell", column, start);
    if (column == start && continues_merge(cell))
      return std::unexpected("the cell is merged into the one above; edit that cell");
    if (column == start) return cell;
    start = end;
  }
  return fail("the row has no cell in column {}; it ends after {} columns", column, start);
}

/// Whether a cell of the next row is merged into this one.
bool merges_downward(Node row) {
  // For the last row the sibling is an empty node, which has no members, so the answer is false.
  return std::ranges::any_of(members(row.next_sibling("w:tr"), {"w:tc"}), continues_merge);
}

void append_cell_like(Workbench& bench, Node row, Node model, std::string_view markdown) {
  auto cell = row.append_child("w:tc");
  if (const auto format = model.child("w:tcPr")) {
    // The new cell keeps widths and borders, but neither joins the model's vertical merge nor
    // inherits its revision marks.
    remove_children(cell.append_copy(format),
                    {"w:vMerge", "w:cellIns", "w:cellDel", "w:tcPrChange"});
  }
  const auto paragraph = cell.append_child("w:p");
  copy_paragraph_format(paragraph, model.child("w:p"));
  bench.append_runs(paragraph, markdown, ParagraphText(model.child("w:p")).usual_look());
}

}  // namespace

Result<std::string> perform(Workbench& bench, const InsertTable& operation) {
  const auto anchor = TRY(bench.find(operation.anchor));
  const auto table = append_xml(bench.body, doc_create::table_xml(operation.headers, operation.rows,
                                                                  bench.link_adder()))
                         .front();
  bench.place(table, anchor, operation.position);

  // Two tables that touch become one, and a body cannot end in a table.
  const auto elements = elements_of(bench.body);
  // This list is a snapshot: the spacer put before the table below does not shift the neighbours
  // that are looked up through it.
  const auto at = std::ranges::find(elements, table);
  if (at != elements.begin() && is(at[-1], "w:tbl"))
    bench.place(bench.body.append_child("w:p"), table, Position::Before);
  if (at + 1 == elements.end() || is(at[1], "w:tbl")) {
    const auto spacer = bench.body.append_child("w:p");
    bench.place(spacer, table, Position::After);
    // The spacer now stands last behind the anchor, so it is recorded in place of the table.
    if (operation.position == Position::After) bench.last_placed[anchor] = spacer;
  }
  return fmt::format("Inserted a table of {} rows", live_rows(table).size());
}

Result<std::string> perform(Workbench& bench, const EditTableCell& operation) {
  const auto* rows = TRY(rows_of(bench, operation.table));
  const auto cell = TRY(cell_at(TRY(row_at(*rows, operation.row)), operation.column));
  auto paragraphs = members(cell, {"w:p"});
  // A cell without a paragraph gets one, since the text below goes into the first.
  if (paragraphs.empty()) paragraphs = append_xml(cell, "<w:p/>");
  const auto before = plain_text(cell);

  bench.set_text(paragraphs.front(), operation.markdown);
  // The first paragraph takes all the new text and the others are emptied. Going backwards keeps
  // paragraphs[i - 1] in place while the one after it is taken away.
  for (auto i = paragraphs.size() - 1; i > 0; --i) {
    bench.set_text(paragraphs[i], "");
    // One that holds a picture stays, and so does one that follows an inner table.
    const bool adjoins = paragraphs[i].previous_sibling() == paragraphs[i - 1];
    if (adjoins && live_runs(paragraphs[i]).empty())
      bench.revisions.delete_empty_paragraph(paragraphs[i], paragraphs[i - 1]);
  }
  return fmt::format("Set row {}, column {} from {} to {}", operation.row, operation.column,
                     excerpt(before), excerpt(plain_text(paragraphs.front())));
}

Result<std::string> perform(Workbench& bench, const AddTableRow& operation) {
  const auto* rows = TRY(rows_of(bench, operation.table));
  const auto live = live_rows(TRY(bench.find(operation.table)));
  if (live.empty()) return std::unexpected("the table has no row to follow");
  // Without after_row the model is the last row that is live now, which may be one that an earlier
  // operation added and that has no index.
  const auto model = operation.after_row ? TRY(row_at(*rows, *operation.after_row)) : live.back();
  const auto cells = members(model, {"w:tc"});
  if (operation.cells.size() > cells.size())
    return fail("{} cells were given, but the row has {}", operation.cells.size(), cells.size());
  // A merge from the model into the next row would be split by a row between them.
  if (merges_downward(model)) return std::unexpected("the new row would cut through a merged cell");

  auto row = bench.body.append_child("w:tr");
  if (const auto format = model.child("w:trPr")) {
    // A copy of a header row is an ordinary row, and the model's own revision marks do not
    // describe the new one.
    remove_children(row.append_copy(format), {"w:tblHeader", "w:ins", "w:del", "w:trPrChange"});
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Cells that were not given stay blank: two texts for a row of four leave the last two empty.
    append_cell_like(bench, row, cells[i], i < operation.cells.size() ? operation.cells[i] : "");
  }
  bench.place(row, model, Position::After);
  return "Added row " + excerpt(plain_text(row));
}

Result<std::string> perform(Workbench& bench, const DeleteTableRow& operation) {
  auto* rows = TRY(rows_of(bench, operation.table));
  const auto row = TRY(row_at(*rows, operation.row));
  // Counts the rows that are live now, added ones included, and not those of the first list.
  if (live_rows(ancestor(row, "w:tbl")).size() == 1)
    return std::unexpected("the only row of a table cannot be deleted");
  // Only the row where a merge starts is refused. With a merge over rows 0 to 2, row 0 has to
  // stay, while row 1 merely continues it and can go.
  if (merges_downward(row) && std::ranges::any_of(members(row, {"w:tc"}), starts_merge)) {
    return std::unexpected("the row holds a merged cell that reaches into the next row");
  }

  const auto text = plain_text(row);
  bench.note(row, Change::Modified);
  bench.last_placed.erase(row);
  // The slot is emptied afterwards and not erased from the list, so the rows behind it keep their
  // indexes and is_deleted reports this one as gone.
  bench.revisions.delete_row(row);
  (*rows)[operation.row] = {};
  return fmt::format("Deleted row {} {}", operation.row, excerpt(text));
}

}  // namespace velmar_desktop::tools::doc_edit
