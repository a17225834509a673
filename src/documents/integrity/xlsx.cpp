/*
 * Checks a workbook for missing or damaged parts and for circular formulas, and separately
 * measures how much of it is typed in rather than calculated. Validation reads the workbook part
 * first, follows its relationship ids to the sheets, and feeds the formulas of all of them into
 * one graph before asking it for cycles. Both tasks walk cells through `for_each_cell`, which also
 * works out positions that the XML leaves out. The ratio check reports nothing about a file it
 * cannot open.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <ranges>
#include <set>

#include "base/number.h"
#include "base/xml.h"
#include "documents/integrity/formula_graph.h"
#include "documents/integrity/package_check.h"
#include "documents/package/relationships.h"
#include "documents/xlsx/parser.h"

namespace velmar_desktop::tools::integrity {
namespace {

using base::XmlEvent;

constexpr std::size_t MAX_REPORTED_CYCLES = 10;
constexpr int MAX_COUNTED_SHEETS = 20;
constexpr std::size_t MIN_COUNTED_CELLS = 5;
constexpr double MAX_LITERAL_SHARE = 0.7;

// Names and relationship ids are parallel lists: the same index means the same sheet, and it is
// also the sheet's number in the formula graph.
struct Workbook {
  std::vector<std::string> sheet_names;
  std::vector<std::string> relationship_ids;
  /// The author has asked for circular formulas to be calculated in rounds.
  bool iterates = false;
};

Workbook read_workbook(std::string_view xml) {
  Workbook workbook;
  base::XmlReader reader(xml);
  for (auto event = reader.next(); event != XmlEvent::Eof; event = reader.next()) {
    if (event != XmlEvent::Start && event != XmlEvent::Empty) continue;
    if (reader.local_name() == "sheet") {
      // A missing attribute still adds an empty string, since skipping it would shift one list
      // against the other.
      workbook.sheet_names.push_back(reader.attribute("name").value_or(""));
      workbook.relationship_ids.push_back(reader.attribute("id").value_or(""));
    } else if (reader.local_name() == "calcPr") {
      const auto iterate = reader.raw_attribute("iterate");
      workbook.iterates = iterate == "1" || iterate == "true";
    }
  }
  return workbook;
}

struct SheetCell {
  CellPosition position;
  bool has_value = false;
  /// Empty in all but the first of the cells that share a formula.
  std::optional<std::string> formula;
  // `add_formulas` keeps this view in a map beyond the visit, so the XML it reads must outlive
  // that map.
  std::optional<std::string_view> shared_index;
};

/// Reads from the start tag of a cell through its end.
SheetCell read_cell(base::XmlReader& reader, CellPosition position) {
  SheetCell cell{position};
  // `depth` is that of the cell itself, so the loop ends when the cell's end tag takes the reader
  // below it. Eof is tested as well, for a part that breaks off inside a cell.
  for (const auto depth = reader.depth(); reader.depth() >= depth;) {
    const auto event = reader.next();
    if (event == XmlEvent::Eof) break;
    // Text directly inside the cell, such as indentation, is at `depth` and does not count; only
    // that of inner elements does.
    if (event == XmlEvent::Text && reader.depth() > depth) {
      if (reader.local_name() == "f" && cell.formula) reader.append_text(*cell.formula);
      cell.has_value |= reader.local_name() == "v" || reader.local_name() == "t";
    } else if ((event == XmlEvent::Start || event == XmlEvent::Empty) &&
               reader.local_name() == "f") {
      // Set even when the element is empty, so that a cell which borrows a shared formula differs
      // from one without a formula.
      cell.formula.emplace();
      cell.shared_index = reader.raw_attribute("si");
    }
  }
  return cell;
}

// Rows and cells may omit their references, so `at` carries the last position on. After a row with
// r="3" it is column 0, row 3; a cell without a reference is then A3, and one that follows D3 is
// E3. A row without a usable number is the one after the last.
void for_each_cell(base::XmlReader& reader, const std::function<void(SheetCell)>& visit) {
  CellPosition at;
  for (auto event = reader.next(); event != XmlEvent::Eof; event = reader.next()) {
    if (event != XmlEvent::Start && event != XmlEvent::Empty) continue;
    if (reader.local_name() == "row") {
      const auto number = base::parse_u64(reader.raw_attribute("r").value_or(""));
      at = {0, number && *number <= UINT32_MAX ? static_cast<std::int64_t>(*number) : at.row + 1};
    } else if (reader.local_name() == "c") {
      at = CellPosition::parse(reader.raw_attribute("r").value_or(""))
               .value_or(CellPosition{at.column + 1, at.row});
      // An empty cell element holds neither value nor formula. It moves the position on but is not
      // visited.
      if (event == XmlEvent::Start) visit(read_cell(reader, at));
    }
  }
}

void add_formulas(FormulaGraph& graph, std::size_t sheet, std::string_view xml) {
  // Made anew for each call, so an index in one sheet never reaches a formula of another.
  std::map<std::string_view, SheetCell> shared;
  base::XmlReader reader(xml);
  for_each_cell(reader, [&](const SheetCell& cell) {
    if (!cell.formula) return;
    // The cell that carries the text is stored, and later cells with its index borrow it. If C2
    // holds "A2+B2" with index 0 and C3 has only the index, C3 is added with the text of C2 and C2
    // as the cell it was written for.
    if (cell.shared_index && !cell.formula->empty()) shared[*cell.shared_index] = cell;
    const auto& source = cell.shared_index ? shared[*cell.shared_index] : cell;
    // An index that no text has introduced yet makes a blank entry in the map. That entry has no
    // formula, so the cell is passed over.
    if (source.formula) graph.add(sheet, cell.position, *source.formula, source.position);
  });
}

void check_sheets(PackageCheck& check, std::string_view main, const Workbook& workbook) {
  // A relationship's first target, as the sheets' list is read once for each sheet.
  const auto related = package::read_relationships(check.archive(), main);
  // These views point into `related`, which has to stay alive and unchanged. `emplace` keeps the
  // first target where an id occurs twice.
  std::map<std::string_view, std::string_view> targets;
  for (const auto& relationship : related) targets.emplace(relationship.id, relationship.target);
  FormulaGraph graph(workbook.sheet_names);
  // Each part is read once, for the first sheet that names it: listed again, it would be inflated
  // and read again each time.
  std::set<std::string_view> read;
  for (std::size_t sheet = 0; sheet < workbook.sheet_names.size(); ++sheet) {
    const auto part = targets.find(workbook.relationship_ids[sheet]);
    if (part == targets.end()) {
      check.add(Severity::Warning, "MISSING_PART",
                fmt::format("Sheet '{}' has no part", workbook.sheet_names[sheet]));
    } else if (read.insert(part->second).second) {
      if (const auto xml = check.required_part(part->second)) add_formulas(graph, sheet, *xml);
    }
  }
  // Asked only after every sheet is in the graph, because a cycle may run through several sheets.
  for (const auto& cycle : graph.find_cycles(MAX_REPORTED_CYCLES)) {
    // With iteration switched on a cycle is intended: as Info it neither makes the report critical
    // nor appears in the tool's answer.
    check.add(workbook.iterates ? Severity::Info : Severity::Critical, "CIRCULAR_REF",
              "Circular reference: " + cycle);
  }
}

}  // namespace

IntegrityReport validate_xlsx(const fs::path& path) {
  PackageCheck check(base::ZipReader::open(path), "XLSX");
  const auto main = check.open("xl/workbook.xml");
  const auto xml = main ? check.required_part(*main) : std::nullopt;
  // Without a readable workbook part there are no sheets to follow, so the report ends with what
  // was found so far.
  if (!xml) return check.report;

  const auto workbook = read_workbook(*xml);
  if (root_name(*xml) != "workbook")
    check.add(Severity::Critical, "MALFORMED_PART", *main + " is not a workbook");
  check_sheets(check, *main, workbook);
  check.check_related(*main, {"styles", "sharedStrings"});
  return check.report;
}

std::optional<std::string> check_hardcode_ratio(const fs::path& path) {
  const auto archive = base::ZipReader::open(path);
  if (!archive) return std::nullopt;
  std::size_t formulas = 0;
  std::size_t literals = 0;
  const auto sheets =
      xlsx::parser::sheet_parts(*archive, package::main_part(*archive, "xl/workbook.xml"));
  // Each sheet is counted as it is inflated, so a large one is never held whole.
  for (const auto& sheet : sheets | std::views::take(MAX_COUNTED_SHEETS)) {
    base::XmlReader reader(archive->stream(sheet.part));
    for_each_cell(reader, [&](const SheetCell& cell) {
      formulas += cell.formula.has_value();
      // A formula's stored result is not a literal: a cell with both counts once, as a formula.
      literals += !cell.formula && cell.has_value;
    });
  }

  // This also rules out a division by zero below.
  if (formulas + literals < MIN_COUNTED_CELLS) return std::nullopt;
  const double share = static_cast<double>(literals) / static_cast<double>(formulas + literals);
  // The limit itself passes: 7 literals beside 3 formulas give 0.7 and no warning, while 8 beside
  // 2 give 0.8 and a warning of 80%.
  if (share <= MAX_LITERAL_SHARE) return std::nullopt;
  return fmt::format(
      "File has {} hardcoded values vs {} formulas ({:.0f}% hardcoded). Financial models should "
      "use formulas for calculated values (=SUM, =B2*C2).",
      literals, formulas, share * 100);
}

}  // namespace velmar_desktop::tools::integrity
