/*
 * Reads one table from the event stream into rows of cells, then turns vertical merges into row
 * spans. A finished cell moves into the open row, and a finished row into the table, while a
 * RunReader supplies the text. Rows and cells are charged to the Room that the caller passes in,
 * and once it is full the remaining content is skipped.
 */
#include "documents/docx/table.h"

#include "base/text.h"

namespace velmar_desktop::tools::docx::parser {
namespace {

using namespace models;
using namespace ooxml;

class TableReader {
 public:
  TableReader(XmlReader& xml, const Lookups& lookups, Room& room)
      : xml_(xml), lookups_(lookups), room_(room), runs_(lookups.config.track_changes) {}

  Content read(XmlEvent event) {
    if (room_.is_full(cell_ ? cell_->text.size() : 0)) return Content::Skip;
    const auto name = xml_.local_name();
    // Everything at or below the cell's depth belongs to it, so rows and cells of a nested table
    // never reach the branches below. The first shallower event closes the cell.
    if (cell_ && xml_.depth() >= cell_depth_) return read_in_cell(event, name);
    if (cell_) {
      finish_cell();
    } else if (event == XmlEvent::Start && name == "tr") {
      row_.emplace();
      // Charged even when the row stays empty, so that endless empty rows fill the room too.
      room_.take(sizeof(*row_));
    } else if (event == XmlEvent::End && name == "tr" && row_) {
      table_.rows.push_back(*std::exchange(row_, std::nullopt));
    } else if (event == XmlEvent::Start && name == "tc" && row_) {
      cell_.emplace();
      cell_depth_ = xml_.depth();
    }
    return Content::Read;
  }

  Table finish() && {
    // Text of a cell still open is dropped but charged: it may be what filled the room, and
    // without the charge later readers would find space again.
    room_.take(sizeof(Block) + (cell_ ? cell_->text.size() : 0));
    return std::move(table_);
  }

 private:
  Content read_in_cell(XmlEvent event, std::string_view name) {
    auto& text = cell_->text;
    if (event == XmlEvent::Start) {
      // The cell's own properties lie exactly one level down. Deeper ones come from a nested
      // table, and their spans would overwrite those of this cell.
      const bool foreign_properties = name == "tcPr" && xml_.depth() > cell_depth_ + 1;
      if (foreign_properties) return Content::Skip;
      if (name == "p" && !text.empty()) text += '\n';
    }
    if (is_tag(event)) {
      if (name == "gridSpan") {
        cell_->colspan = unsigned_attribute<std::uint16_t>(xml_, "val").value_or(1);
      } else if (name == "vMerge") {
        // A missing value means "continue" as well. A row span of 0 marks such a cell until the
        // merges are resolved.
        if (xml_.raw_attribute("val") != "restart") cell_->rowspan = 0;
      } else if (name == "blip" && !runs_.hidden()) {
        if (const auto image = lookups_.image_name(xml_))
          text += fmt::format("[image: {}]", *image);
      }
    }
    return runs_.read(xml_, event, text, text);
  }

  void finish_cell() {
    const auto text = cell_->rowspan == 0 ? "" : base::trim(cell_->text);
    row_->push_back({std::string(text), cell_->colspan, cell_->rowspan});
    room_.take(sizeof(Cell) + text.size());
    cell_.reset();
  }

  XmlReader& xml_;
  const Lookups& lookups_;
  Room& room_;
  RunReader runs_;
  Table table_;
  std::optional<std::vector<Cell>> row_;
  std::optional<Cell> cell_;
  std::size_t cell_depth_ = 0;
};

/// Adds each continuing cell to the merge directly above it, in the same column of the grid. One
/// with no such merge becomes an ordinary cell.
void resolve_vertical_merges(Table& table) {
  // Keyed by grid column, not by index in the row: after a cell of colspan 2, the next one stands
  // in column 2.
  std::map<std::size_t, Cell*> anchors_above;
  for (auto& row : table.rows) {
    std::map<std::size_t, Cell*> anchors;
    std::size_t column = 0;
    for (auto& cell : row) {
      if (cell.rowspan != 0) {
        anchors[column] = &cell;
      } else if (auto* anchor = anchors_above[column]; anchor && anchor->rowspan < UINT16_MAX) {
        ++anchor->rowspan;
        // Carried on to the next row, so a merge over three rows counts 1, 2, 3.
        anchors[column] = anchor;
      } else {
        cell.rowspan = 1;
      }
      // A colspan of 0 still takes one column, or the next cell would share its key.
      column += std::max<std::size_t>(cell.colspan, 1);
    }
    anchors_above = std::move(anchors);
  }
}

}  // namespace

Table read_table(XmlReader& xml, const Lookups& lookups, Room& room) {
  TableReader reader(xml, lookups, room);
  visit_content(xml, [&](XmlEvent event) { return reader.read(event); });
  auto table = std::move(reader).finish();
  resolve_vertical_merges(table);
  return table;
}

}  // namespace velmar_desktop::tools::docx::parser
