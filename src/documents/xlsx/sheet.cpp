/*
 * Reads a sheet part in one forward pass, from rows to cells to the texts inside a cell, and keeps
 * the cells that have a value or a formula. The methods share one XML reader, so each must leave
 * it at the end of its own element for its caller to go on. Two budgets, held by reference, shrink
 * as cells are stored, and what one sheet uses is gone for the next one read with the same
 * counters. Once the sheet is marked truncated, rows are counted but no longer stored.
 */
#include "documents/xlsx/sheet.h"

#include "base/text.h"
#include "documents/ooxml/reading.h"
#include "documents/xlsx/shared_strings.h"

namespace velmar_desktop::tools::xlsx::parser {
namespace {

using namespace models;
using namespace ooxml;

class SheetReader {
 public:
  SheetReader(XmlReader& xml, const ValueTables& tables, const XlsxReadConfig& config,
              std::size_t& room, std::size_t& text_room)
      : xml_(xml), tables_(tables), config_(config), room_(room), text_room_(text_room) {}

  Sheet read() && {
    for (auto event = xml_.next(); event != XmlEvent::Eof && event != XmlEvent::Error;
         event = xml_.next()) {
      if (!is_tag(event)) continue;
      if (xml_.local_name() == "row") {
        if (!read_row(event)) break;
      } else if (xml_.local_name() == "mergeCell" && !sheet_.truncated) {
        const auto range = range_of(xml_.raw_attribute("ref").value_or(""));
        if (range && take_room(sizeof(MergedRange))) sheet_.merged_ranges.push_back(*range);
      }
    }
    return std::move(sheet_);
  }

 private:
  bool take_room(std::size_t bytes) {
    room_ = base::saturating_sub(room_, bytes);
    return room_ > 0;
  }

  // The readers below give false at damage, which ends the sheet.

  bool read_row(XmlEvent event) {
    // An empty row element does not raise the count. With max_rows at 2, the third row makes 3 > 2
    // and truncates the sheet.
    if (event == XmlEvent::Start && ++sheet_.total_rows > config_.max_rows.value_or(SIZE_MAX)) {
      sheet_.truncated = true;
    }
    if (sheet_.truncated) return true;
    const auto number = xml_.raw_attribute("r");
    // Rows are numbered from 1 in the part and from 0 here, so "5" gives 4. An unreadable number
    // or 0 gives row 0.
    const std::uint32_t index =
        number ? base::saturating_sub(parse_unsigned<std::uint32_t>(*number).value_or(0), 1)
               : next_row_;
    next_row_ = index + 1;
    // Such a row is not stored, but it has already moved next_row_ on for a following row without
    // a number.
    if (event == XmlEvent::Empty) return true;

    if (!read_cells()) return false;
    // A cell that found no room has brought room_ down to 0, so this fails as well and the whole
    // row is left out. A row cut short by the text budget alone can still be kept, with the cells
    // before the cut.
    if (!take_room(sizeof(Row))) {
      sheet_.truncated = true;
    } else if (!cells_.empty() || !config_.skip_empty_rows) {
      // Moving the cells one by one, not the vector, leaves cells_ its memory for the next row.
      sheet_.rows.push_back(
          {{std::move_iterator(cells_.begin()), std::move_iterator(cells_.end())}, index});
    }
    return true;
  }

  bool read_cells() {
    cells_.clear();
    next_column_ = 0;
    // The row's own end tag takes the depth below `inside`. An empty row would have no such end,
    // which is why read_row returns before it gets here.
    for (const auto inside = xml_.depth(); xml_.depth() >= inside;) {
      const auto event = xml_.next();
      if (event == XmlEvent::Eof || event == XmlEvent::Error) return false;
      if (is_tag(event) && xml_.local_name() == "c" && !read_cell(event)) return false;
    }
    return true;
  }

  bool read_cell(XmlEvent event) {
    auto column = next_column_;
    std::uint32_t style = 0;
    type_.clear();
    while (const auto attribute = xml_.next_attribute()) {
      const auto name = base::xml_local_name(attribute->name);
      if (name == "r") column = column_of(attribute->raw_value);
      if (name == "s") style = parse_unsigned<std::uint32_t>(attribute->raw_value).value_or(0);
      if (name == "t") type_ = attribute->raw_value;
    }
    // After a cell at C1, one without a reference lands in column 3. This comes before the early
    // returns, so that empty cells move the position too.
    next_column_ = column + 1;
    if (event == XmlEvent::Empty) return true;
    if (!read_cell_texts()) return false;
    // Checked only after the texts are read, because the reader must get past this cell even when
    // it is not stored.
    if (sheet_.truncated) return true;

    // A formula's text result is kept whole, white space and all, as a shared string is.
    const std::string_view stored = type_ == "str" ? stored_ : base::xml_trim(stored_);
    auto value = tables_.value_of(type_, stored, base::xml_trim(inline_text_), style);
    const auto formula = base::xml_trim(formula_);
    // A formula without a result is kept; formula_ stays empty unless the configuration asks for
    // formulas.
    if (value.kind == XlsxValue::Empty && formula.empty()) return true;
    const auto text_bytes = value.text.size() + formula.size();
    // Compared before it is subtracted, so the budget cannot wrap below zero.
    if (text_bytes > text_room_) {
      sheet_.truncated = true;
      return true;
    }
    text_room_ -= text_bytes;
    if (take_room(sizeof(Cell) + value.text.size() + formula.size())) {
      cells_.push_back({formula.empty() ? std::nullopt : std::optional<std::string>(formula),
                        std::move(value), column});
    }
    return true;
  }

  bool read_cell_texts() {
    stored_.clear();
    formula_.clear();
    inline_text_.clear();
    std::string* target = nullptr;
    for (const auto inside = xml_.depth(); xml_.depth() >= inside;) {
      const auto event = xml_.next();
      if (event == XmlEvent::Eof || event == XmlEvent::Error) return false;
      if (event == XmlEvent::Text && target != nullptr) xml_.append_text(*target);
      // Without this, white space after `v` or `f` would be added to their text.
      if (event == XmlEvent::End) target = nullptr;
      if (event != XmlEvent::Start) continue;
      const auto name = xml_.local_name();
      if (name == "v") {
        target = &stored_;
      } else if (name == "f" && config_.formulas) {
        target = &formula_;
      } else if (name == "is" && !shared_strings::read_rich_text(xml_, inline_text_)) {
        return false;
      }
    }
    return true;
  }

  XmlReader& xml_;
  const ValueTables& tables_;
  const XlsxReadConfig& config_;
  std::size_t& room_;
  std::size_t& text_room_;
  Sheet sheet_;
  /// For the rows and cells that do not say where they are.
  std::uint32_t next_row_ = 0;
  std::uint16_t next_column_ = 0;
  /// Of the current row and cell; members, so that their memory serves the next one too.
  std::vector<Cell> cells_;
  std::string type_;
  std::string stored_;
  std::string formula_;
  std::string inline_text_;
};

}  // namespace

Sheet read_sheet(XmlReader& xml, const ValueTables& tables, const XlsxReadConfig& config,
                 std::size_t& room, std::size_t& text_room) {
  return SheetReader(xml, tables, config, room, text_room).read();
}

}  // namespace velmar_desktop::tools::xlsx::parser
