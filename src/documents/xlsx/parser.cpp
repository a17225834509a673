/*
 * Reads a workbook in the order in which its parts depend on each other. The workbook part gives
 * the sheets, their relationship ids and the date system; shared strings and number formats become
 * lookup tables; then each chosen sheet is streamed through `read_sheet`. Relationships lead from
 * the workbook to a sheet's part, and from there to its comments. `sheet_parts` stops at the list
 * of sheets, for callers that read the cells themselves.
 */
#include "documents/xlsx/parser.h"

#include <algorithm>
#include <set>

#include <fcntl.h>

#include "base/text.h"
#include "documents/ooxml/reading.h"
#include "documents/package/relationships.h"
#include "documents/xlsx/shared_strings.h"
#include "documents/xlsx/sheet.h"

namespace velmar_desktop::tools::xlsx::parser {
namespace {

using namespace models;
using namespace ooxml;

/// The most that the cells of one workbook may take in memory.
constexpr std::size_t MAX_CELL_BYTES = 600 << 20;

struct SheetEntry {
  std::string name;
  // The key into the workbook's relationships, which give the part.
  std::string relationship;
  bool hidden;
};

struct WorkbookPart {
  std::vector<SheetEntry> sheets;
  std::vector<NamedRange> named_ranges;
  // Whether dates count their days from 1904 instead of 1900.
  bool date1904 = false;
};

/// The trimmed text of the element that has just started; none when it is damaged.
std::optional<std::string> read_text(XmlReader& xml) {
  std::string text;
  const auto ending = visit_content(xml, [&](XmlEvent event) {
    if (event == XmlEvent::Text) xml.append_text(text);
  });
  // Any other ending means that the XML broke off inside the element, so the text may be
  // incomplete.
  if (ending != XmlEvent::End) return std::nullopt;
  return std::string(base::trim(text));
}

WorkbookPart parse_workbook(std::string_view part) {
  WorkbookPart workbook;
  XmlReader xml(part);
  const auto attribute = [&](std::string_view name) { return xml.attribute(name).value_or(""); };
  // Damage ends the loop like the end of the part does, and what was found before it is kept.
  for (auto event = xml.next(); event != XmlEvent::Eof && event != XmlEvent::Error;
       event = xml.next()) {
    if (!is_tag(event)) continue;
    if (xml.local_name() == "sheet") {
      workbook.sheets.push_back({attribute("name"), attribute("id"),
                                 base::is_one_of(attribute("state"), {"hidden", "veryHidden"})});
    } else if (xml.local_name() == "workbookPr") {
      workbook.date1904 |= base::is_one_of(attribute("date1904"), {"1", "true"});
    } else if (xml.local_name() == "definedName" && event == XmlEvent::Start) {
      // Read before the text, because `read_text` moves the reader past this tag and its
      // attributes.
      const auto name = attribute("name");
      const auto reference = read_text(xml);
      if (!reference) break;
      // Names that Excel reserves, such as `_xlnm.Print_Area`, start with an underscore; every
      // name that does is left out.
      const bool built_in = name.starts_with('_');
      if (!name.empty() && !built_in) workbook.named_ranges.push_back({name, *reference});
    }
  }
  return workbook;
}

std::vector<CellComment> parse_comments(XmlReader::Source part) {
  std::vector<std::string> authors;
  std::vector<CellComment> comments;
  XmlReader xml(std::move(part));
  for (auto event = xml.next(); event != XmlEvent::Eof && event != XmlEvent::Error;
       event = xml.next()) {
    if (is_tag(event) && xml.local_name() == "author") {
      // An empty author tag still takes its place in the list, since comments refer to authors by
      // position.
      const auto author = event == XmlEvent::Start ? read_text(xml) : "";
      if (!author) break;
      authors.push_back(*author);
    } else if (event == XmlEvent::Start && xml.local_name() == "comment") {
      const auto cell = xml.attribute("ref").value_or("");
      // A comment without a usable id gets author 0, the first; an id past the end of the list
      // gives an empty name below.
      const auto author = unsigned_attribute<std::size_t>(xml, "authorId").value_or(0);
      std::string text;
      if (!shared_strings::read_rich_text(xml, text)) break;
      // Tested only after the text has been read, so that the reader already stands behind this
      // comment.
      if (cell.empty()) continue;
      comments.push_back(
          {cell, author < authors.size() ? authors[author] : "", std::string(base::trim(text))});
    }
  }
  return comments;
}

constexpr std::string_view USUAL_WORKBOOK = "xl/workbook.xml";

/// The name in the archive of a relationship's target, which the workbook's folder holds.
std::string part_name(std::string_view target, std::string_view workbook) {
  // A target with a leading slash counts from the root of the archive, whose entries have no such
  // slash. Others count from the workbook: "worksheets/sheet1.xml" lies beside "xl/workbook.xml",
  // in "xl/worksheets".
  if (target.starts_with('/')) return std::string(target.substr(1));
  return package::part_beside(workbook, target);
}

std::vector<CellComment> read_comments(const base::ZipReader& archive, const fs::path& sheet_part,
                                       std::string_view workbook) {
  const auto folder = sheet_part.has_parent_path() ? sheet_part.parent_path().string() : "xl";
  // For "xl/worksheets/sheet1.xml" this is "xl/worksheets/_rels/sheet1.xml.rels".
  const auto rels = fmt::format("{}/_rels/{}.rels", folder, sheet_part.filename().string());
  for (const auto& [id, target] : parse_rels(package::read_whole_part(archive, rels))) {
    // The drawing of the comments, and any link, may have the word in its target too.
    const auto name = part_name(base::strip_prefix(target, "../").value_or(target), workbook);
    // "../comments1.xml" has lost its "../" and is looked up in the workbook's folder. The ending
    // rules out the .vml drawing, and a link to somewhere outside is no entry of the archive.
    if (name.contains("comments") && name.ends_with(".xml") && archive.contains(name)) {
      return parse_comments(archive.stream(name));
    }
  }
  return {};
}

std::vector<SheetPart> parts_of(const base::ZipReader& archive, std::string_view workbook,
                                const std::vector<SheetEntry>& sheets) {
  const auto targets =
      parse_rels(package::read_whole_part(archive, package::relationships_part(workbook)));
  std::vector<SheetPart> parts;
  // A part that a workbook lists again would be inflated and read again each time, so that a small
  // file could hold the reader for minutes; each is the first sheet that names it.
  std::set<std::string> listed;
  for (const auto& entry : sheets) {
    const auto target = targets.find(entry.relationship);
    if (target == targets.end()) continue;
    auto part = part_name(target->second, workbook);
    // `insert` keeps a copy of the name, so `part` can still be moved into the result.
    if (listed.insert(part).second) parts.push_back({entry.name, std::move(part), entry.hidden});
  }
  return parts;
}

// Being hidden counts only for `AllVisible`: a hidden sheet that is asked for by name is read.
bool is_chosen(const SheetPart& entry, const XlsxReadConfig& config) {
  if (config.sheets != SheetMode::Named) return config.sheets == SheetMode::All || !entry.hidden;
  return std::ranges::any_of(config.sheet_names, [&](const std::string& name) {
    return base::equals_ignore_ascii_case(name, entry.name);
  });
}

}  // namespace

std::vector<SheetPart> sheet_parts(const base::ZipReader& archive, std::string_view workbook) {
  return parts_of(archive, workbook,
                  parse_workbook(package::read_whole_part(archive, workbook)).sheets);
}

Result<Workbook> parse_xlsx(const fs::path& path, const XlsxReadConfig& config) {
  const auto file = TRY(with_context(base::File::open(path, O_RDONLY | O_NONBLOCK), "IO error"));
  return parse_xlsx(file, config);
}

Result<Workbook> parse_xlsx(const base::File& file, const XlsxReadConfig& config) {
  const auto archive = TRY(open_package(file, "xlsx"));
  const auto main = package::main_part(archive, USUAL_WORKBOOK);
  const auto workbook_text = package::read_whole_part(archive, main);
  // A part that is absent or empty ends here; past this point nothing returns a failure.
  if (workbook_text.empty()) return fail("Not a valid .xlsx file: Missing {}", USUAL_WORKBOOK);
  auto listed = parse_workbook(workbook_text);
  XmlReader strings(archive.stream(package::part_beside(main, "sharedStrings.xml")));
  const auto styles = package::read_whole_part(archive, package::part_beside(main, "styles.xml"));
  auto table = shared_strings::parse_shared_strings(strings);
  // The cells' texts, copies of shared strings among them, share the bound of the table's.
  auto text_room = MAX_WORKBOOK_TEXT_BYTES - table.bytes();
  // The table is given up here, so the room left for text had to be worked out before.
  const ValueTables tables{std::move(table).take(), parse_number_kinds(styles), listed.date1904};

  Workbook workbook;
  // Set outside the loop, like `text_room`, because both bounds hold for the whole workbook and
  // not for each sheet.
  auto room = MAX_CELL_BYTES;
  for (const auto& entry : parts_of(archive, main, listed.sheets)) {
    // The choice is tested first, so the parts of other sheets are not opened at all.
    if (!is_chosen(entry, config) || !has_content(archive, entry.part)) continue;
    XmlReader xml(archive.stream(entry.part));
    auto& sheet = workbook.sheets.emplace_back(read_sheet(xml, tables, config, room, text_room));
    // The sheet's own part does not hold its name or state; both come from the workbook's list.
    sheet.name = entry.name;
    sheet.hidden = entry.hidden;
    if (config.comments) sheet.comments = read_comments(archive, entry.part, main);
  }
  if (config.named_ranges) workbook.named_ranges = std::move(listed.named_ranges);
  return workbook;
}

}  // namespace velmar_desktop::tools::xlsx::parser
