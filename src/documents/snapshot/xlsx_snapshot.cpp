/*
 * Reads an xlsx package into a snapshot of its sheets, named ranges and styles. The workbook part
 * comes first and lists the sheets, whose relationship ids lead to their own parts. The shared
 * strings must be loaded before any sheet, because cells refer to them by index. All sheets then
 * draw on one common allowance of text, so a cell's fate can depend on the sheets read before it.
 * The header and data styles are detected last, as they need both the cells and the style sheet.
 */
#include "documents/snapshot/xlsx_snapshot.h"

#include <algorithm>
#include <set>

#include <fcntl.h>

#include "documents/package/relationships.h"
#include "documents/snapshot/part_reader.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {
namespace {

struct SheetEntry {
  std::string name;
  // The id under which the workbook's relationships list the sheet's part; read_sheets() looks it
  // up.
  std::string relationship;
  bool hidden;
};

class WorkbookPass {
 public:
  void start(std::string_view name, const XmlReader& xml) {
    if (name == "definedName") range_ = NamedRange{attribute(xml, "name"), ""};
    // A "sheet" tag may come with or without children, so both events end in the same handler.
    empty(name, xml);
  }

  void empty(std::string_view name, const XmlReader& xml) {
    if (name != "sheet") return;
    sheets.push_back({attribute(xml, "name"), attribute(xml, "id"),
                      base::is_one_of(attribute(xml, "state"), {"hidden", "veryHidden"})});
  }

  void text(const XmlReader& xml) {
    if (range_) append_trimmed(xml, range_->reference);
  }

  void end(std::string_view name) {
    if (name != "definedName" || !range_) return;
    // Names with a leading underscore are left out, among them built-in ones such as
    // "_xlnm.Print_Area", and so are names without a reference.
    if (!range_->name.starts_with('_') && !range_->reference.empty())
      named_ranges.push_back(std::move(*range_));
    range_.reset();
  }

  std::vector<SheetEntry> sheets;
  std::vector<NamedRange> named_ranges;

 private:
  std::optional<NamedRange> range_;
};

class SharedStringsPass {
 public:
  void start(std::string_view name, const XmlReader&) {
    // One "si" is one string, though its text may be spread over several "t" runs: "Hel" and "lo"
    // are joined to "Hello".
    if (name == "si") current_.clear();
    if (name == "t") in_text_ = true;
  }

  void text(const XmlReader& xml) {
    if (in_text_) xml.append_text(current_);
  }

  void end(std::string_view name) {
    // An empty string is added too, because cells address the table by position.
    if (name == "si") strings.add(std::exchange(current_, {}));
    if (name == "t") in_text_ = false;
  }

  ooxml::SharedStringTable strings;

 private:
  std::string current_;
  bool in_text_ = false;
};

/// A cell as it is written.
struct RawCell {
  std::string reference;
  std::string type;
  std::string style;
  std::string value;
  std::string formula;
  std::string inline_text;
  bool shares_formula = false;
};

// A formula outweighs the type, which describes its result. A cell without a type counts as a
// number.
CellKind kind_of(const RawCell& cell) {
  if (!cell.formula.empty()) return CellKind::Formula;
  if (cell.type == "b") return CellKind::Boolean;
  return base::is_one_of(cell.type, {"s", "str", "inlineStr"}) ? CellKind::Text : CellKind::Number;
}

// Fills one sheet from the events of its part. The sheet, the strings and the text allowance are
// references, so they must outlive the pass; the allowance is also reduced for the sheets that
// follow.
class SheetPass {
 public:
  SheetPass(SheetSnapshot& sheet, const std::vector<std::string>& shared_strings,
            std::size_t& text_room)
      : sheet_(sheet), shared_strings_(shared_strings), text_room_(text_room) {}

  void start(std::string_view name, const XmlReader& xml) {
    if (name == "row") in_row_ = true;
    // A cell that is a single empty tag arrives at empty() instead and is not stored, so blank
    // cells that carry just a style are left out.
    if (name == "c" && in_row_)
      cell_ = RawCell{attribute(xml, "r"), attribute(xml, "t"), attribute(xml, "s")};
    // Follows the creation of the cell, so the content flags are set only inside one.
    if (cell_) mark_content(name, true);
    empty(name, xml);
  }

  void empty(std::string_view name, const XmlReader& xml) {
    if (name == "sheetProtection") sheet_.is_protected = true;
    if (name == "mergeCell") sheet_.merged_ranges.push_back(attribute(xml, "ref"));
    // Set for the cell that holds the shared formula as well as for its followers; store() tells
    // them apart by whether there is formula text.
    if (name == "f" && cell_) cell_->shares_formula = xml.raw_attribute("t") == "shared";
  }

  void text(const XmlReader& xml) {
    if (!cell_) return;
    if (in_value_) {
      append_trimmed(xml, cell_->value);
    } else if (in_formula_) {
      append_trimmed(xml, cell_->formula);
    } else if (in_text_) {
      xml.append_text(cell_->inline_text);
    }
  }

  void end(std::string_view name) {
    mark_content(name, false);
    if (name == "row") in_row_ = false;
    if (name == "c" && cell_) {
      if (!cell_->reference.empty()) store(*cell_);
      cell_.reset();
    }
  }

 private:
  void mark_content(std::string_view name, bool inside) {
    if (name == "v") in_value_ = inside;
    if (name == "f") in_formula_ = inside;
    if (name == "is") in_inline_string_ = inside;
    // A "t" counts only inside "is", the inline string.
    if (name == "t") in_text_ = inside && in_inline_string_;
  }

  // For type "s" the value is an index: "2" gives the third shared string. An index that is
  // unreadable or past the table gives an empty text.
  std::string value_of(const RawCell& cell) const {
    if (cell.type == "inlineStr") return cell.inline_text;
    if (cell.type != "s") return cell.value;
    const auto index = base::parse_u64(cell.value);
    return index && *index < shared_strings_.size() ? shared_strings_[*index] : "";
  }

  const std::string& fingerprint(const std::string& style) {
    // Hashes each distinct style reference once per sheet. A fingerprint is never empty, so an
    // empty entry means that it has just been added.
    auto& known = fingerprints_[style];
    if (known.empty()) known = hash_style(style);
    return known;
  }

  void store(const RawCell& raw) {
    const auto position = position_of(raw.reference);
    // Notes a follower that has no formula text of its own. This precedes the return below, so a
    // follower without a stored result is noted although it gets no cell.
    if (raw.shares_formula && raw.formula.empty()) sheet_.sharing_a_formula.insert(position);
    CellSnapshot cell{.cell_ref = raw.reference,
                      .value = value_of(raw),
                      .kind = kind_of(raw),
                      .style_hash = fingerprint(raw.style),
                      .style_index = base::parse_u64(raw.style).value_or(0)};
    if (cell.kind == CellKind::Number && cell.value.empty()) return;
    if (cell.kind == CellKind::Formula) cell.formula = raw.formula;
    // Past the bound of the workbook's text, a cell keeps its place without its texts.
    const auto text_bytes = cell.value.size() + cell.formula.value_or("").size();
    // With 10 bytes left, cells of 6, 5 and 3 bytes end as kept, cleared and cleared: the second
    // exceeds the remaining 4 and sets the room to 0, so no later text slips in after a gap. The
    // kind still says what the cell was.
    if (text_bytes > text_room_) {
      text_room_ = 0;
      cell.value.clear();
      cell.formula.reset();
    } else {
      text_room_ -= text_bytes;
    }
    // Cells usually come in ascending order, which makes the end a good hint; out of order the
    // result is the same, just slower. If a position occurs twice, the last cell wins.
    sheet_.cells.insert_or_assign(sheet_.cells.end(), position, std::move(cell));
  }

  SheetSnapshot& sheet_;
  const std::vector<std::string>& shared_strings_;
  std::size_t& text_room_;
  std::map<std::string, std::string> fingerprints_;
  std::optional<RawCell> cell_;
  bool in_row_ = false;
  bool in_value_ = false;
  bool in_formula_ = false;
  bool in_inline_string_ = false;
  bool in_text_ = false;
};

std::vector<SheetSnapshot> read_sheets(const base::ZipReader& archive, std::string_view workbook,
                                       const std::vector<SheetEntry>& entries) {
  const auto targets =
      ooxml::parse_rels(package::read_whole_part(archive, package::relationships_part(workbook)));
  SharedStringsPass shared;
  read_part(archive, package::part_beside(workbook, "sharedStrings.xml"), shared);
  // The cells' copies of shared strings share the bound of the table's.
  auto text_room = ooxml::MAX_WORKBOOK_TEXT_BYTES - shared.strings.bytes();
  // take() consumes the table, so its size had to be read before this.
  const auto strings = std::move(shared.strings).take();

  std::vector<SheetSnapshot> sheets;
  // Each part once, as the first sheet that names it: listed again, it would be read again.
  std::set<std::string> listed;
  for (const auto& entry : entries) {
    const auto found = targets.find(entry.relationship);
    // An entry without a known relationship or a readable part is skipped, so there can be fewer
    // sheets than entries.
    if (found == targets.end()) continue;
    const auto& target = found->second;
    // A leading slash counts from the root of the package, so "/xl/worksheets/sheet1.xml" just
    // loses it; other targets are relative to the workbook part.
    const auto part =
        target.starts_with('/') ? target.substr(1) : package::part_beside(workbook, target);
    if (!listed.insert(part).second || !ooxml::has_content(archive, part)) continue;
    sheets.push_back({.name = entry.name, .hidden = entry.hidden});
    // The pass refers to the last element of `sheets` and ends with this iteration, before another
    // push_back can move the elements.
    SheetPass pass(sheets.back(), strings, text_room);
    read_part(archive, part, pass);
  }
  return sheets;
}

// Takes the first row as the header and the second as data, each represented by its leftmost
// stored cell, whatever column that is in. A row without cells has no style.
DetectedStyles detect_sheet_styles(const SheetSnapshot& sheet, const XlsxStyleSheet& styles) {
  const auto style_of_row = [&](std::uint32_t row) -> std::optional<CellStyle> {
    // Relies on the cells being ordered by row before column: the search lands on the row's first
    // cell or, if there is none, on a later row, which the next test rejects.
    const auto first = sheet.cells.lower_bound({row, 0});
    if (first == sheet.cells.end() || first->first.row != row) return std::nullopt;
    return styles.resolve(first->second.style_index);
  };
  return {style_of_row(0), style_of_row(1)};
}

}  // namespace

// The match is exact. The pointer leads into `sheets` and holds as long as that list is unchanged.
const SheetSnapshot* XlsxSnapshot::find_sheet(std::string_view name) const {
  const auto found = std::ranges::find(sheets, name, &SheetSnapshot::name);
  return found == sheets.end() ? nullptr : &*found;
}

std::size_t XlsxSnapshot::cell_count() const {
  std::size_t count = 0;
  for (const auto& sheet : sheets) count += sheet.cells.size();
  return count;
}

Result<XlsxSnapshot> snapshot_xlsx(const fs::path& path) {
  const auto file = base::File::open(path, O_RDONLY | O_NONBLOCK);
  if (!file) return fail("Failed to open xlsx: {}", file.error().message);
  return snapshot_xlsx(*file, path);
}

// The content comes from `file` alone; `path` is merely recorded in the snapshot.
Result<XlsxSnapshot> snapshot_xlsx(const base::File& file, const fs::path& path) {
  const auto archive = TRY(open_archive(file, "xlsx"));
  const auto main = package::main_part(archive, "xl/workbook.xml");
  const auto part = package::read_whole_part(archive, main);
  if (part.empty()) return fail("Missing xl/workbook.xml");
  WorkbookPass workbook;
  read_part(part, workbook);

  XlsxSnapshot snapshot{.path = base::path_text(path),
                        .sheets = read_sheets(archive, main, workbook.sheets),
                        .named_ranges = std::move(workbook.named_ranges),
                        .style_sheet = parse_xlsx_style_sheet(package::read_whole_part(
                            archive, package::part_beside(main, "styles.xml")))};
  // Has to wait until the style sheet is parsed, since a cell carries just an index into it.
  for (const auto& sheet : snapshot.sheets) {
    if (sheet.cells.empty()) continue;
    snapshot.sheet_styles.emplace_back(sheet.name,
                                       detect_sheet_styles(sheet, snapshot.style_sheet));
  }
  return snapshot;
}

// Turns "C12" into row 11, column 2. Letters count in base 26 with A as 1, so "AA" is 1 * 26 + 1 =
// 27 and becomes 26. Signs such as "$" are passed over, and letters after the first digit are
// ignored.
Position position_of(std::string_view reference) {
  Position position;
  bool met_digit = false;
  for (const char c : reference) {
    if (base::is_ascii_digit(c)) {
      position.row = position.row * 10 + static_cast<std::uint32_t>(c - '0');
      met_digit = true;
    } else if (base::is_ascii_alpha(c) && !met_digit) {
      position.column = static_cast<std::uint16_t>(position.column * 26 + (c | 0x20) - 'a' + 1);
    }
  }
  // A missing row or column stays 0 and so looks like the first one: "B" and "B1" give the same
  // position. Callers that must tell them apart check the text themselves.
  if (position.row > 0) --position.row;
  if (position.column > 0) --position.column;
  return position;
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
