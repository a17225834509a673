/*
 * Loads one workbook and runs three independent checks over its sheets, each adding plain
 * sentences to a shared list of issues. The far-reference and cycle checks both work from the
 * references that `references_in` finds in a formula, while the type check looks only at cell
 * values. `execute` numbers the collected issues into one report. Finding issues still counts as
 * success; failure is for a path, file type or workbook that it cannot use.
 */
#include "tools/numbers/xlsx_validate.h"

#include <numeric>
#include <unordered_map>

#include "base/number.h"
#include "base/text.h"
#include "tools/numbers/formula_references.h"
#include "tools/numbers/workbooks.h"

namespace velmar_desktop::tools::xlsx_validate {
namespace {

using namespace xlsx::models;
using Issues = std::vector<std::string>;

/// How far beyond the data, in rows or columns, a reference may point.
constexpr std::uint64_t MARGIN = 100;
// With three, 2 cells against 1 is the smallest mix that gets reported.
constexpr std::size_t MIN_TYPED_CELLS = 3;
/// In the order of `XlsxValue::Kind`.
constexpr std::array KIND_NAMES{"string", "number", "boolean", "date", "percentage", "error"};

// Expects letters followed by digits. The limits count rows from zero and references from one,
// hence the subtraction: with a last row index of 9 the limit is 109, so A110 passes and A111 lies
// beyond.
bool lies_beyond(std::string_view reference, std::uint64_t row_limit, std::uint64_t column_limit) {
  const auto digits = reference.find_first_of("0123456789");
  const auto row = base::parse_u64(reference.substr(digits));
  // A row number that does not parse or exceeds 32 bits is not reported.
  if (!row || *row > UINT32_MAX) return false;
  return base::saturating_sub(*row, 1) > row_limit ||
         xlsx::letter_to_col(reference.substr(0, digits)) > column_limit;
}

void check_far_references(const Sheet& sheet, Issues& issues) {
  // Rows may differ in width, so the widest column takes a full pass before any formula is judged.
  std::uint64_t last_column = 0;
  for (const auto& row : sheet.rows) {
    for (const auto& cell : row.cells) last_column = std::max<std::uint64_t>(last_column, cell.col);
  }
  for (const auto& row : sheet.rows) {
    for (const auto& cell : row.cells) {
      if (!cell.formula) continue;
      for (const auto reference : references_in(*cell.formula, sheet.name)) {
        if (!lies_beyond(reference, sheet.rows.back().index + MARGIN, last_column + MARGIN))
          continue;
        issues.push_back(fmt::format(
            "Sheet '{}', cell {}: formula '{}' references {} which is far outside data range",
            sheet.name, xlsx::cell_name(row.index, cell.col), *cell.formula, reference));
      }
    }
  }
}

struct FormulaCell {
  enum class Visit : std::uint8_t { Pending, OnPath, Done };

  std::vector<std::string_view> references;
  // The index of the next reference to follow, so that a cell resumes where it left off when it is
  // on top of the stack again.
  std::size_t followed = 0;
  Visit visit = Visit::Pending;
};

using Graph = std::unordered_map<std::string, FormulaCell>;

/// The way from `start` into a cycle and around it; empty without one. The path is a stack of our
/// own, because a column of formulas that each use the cell above is as deep as it is long.
std::vector<std::string_view> dfs_find_cycle(Graph::value_type& start, Graph& graph) {
  using enum FormulaCell::Visit;
  std::vector path{&start};
  while (!path.empty()) {
    auto& cell = path.back()->second;
    if (cell.followed == cell.references.size()) {
      cell.visit = Done;
      path.pop_back();
      continue;
    }
    cell.visit = OnPath;
    const auto next = graph.find(std::string(cell.references[cell.followed++]));
    // A cell without a formula is not in the graph and cannot close a cycle; a `Done` cell has had
    // all its references followed without meeting one.
    if (next == graph.end() || next->second.visit == Done) continue;
    // Pushed before the test, so that the repeated cell ends the list: C1 using A1, A1 using B1
    // and B1 using A1 gives C1, A1, B1, A1.
    path.push_back(&*next);
    if (next->second.visit == OnPath) break;
  }
  // The names are views of the graph's keys and must not outlive it.
  std::vector<std::string_view> names;
  names.reserve(path.size());
  for (const auto* entry : path) names.push_back(entry->first);
  return names;
}

void check_circular_deps(const Sheet& sheet, Issues& issues) {
  Graph graph;
  std::vector<Graph::value_type*> in_order;
  for (const auto& row : sheet.rows) {
    for (const auto& cell : row.cells) {
      if (!cell.formula) continue;
      const auto placed =
          graph.insert_or_assign(xlsx::cell_name(row.index, cell.col),
                                 FormulaCell{references_in(*cell.formula, sheet.name)});
      // Pointers to the elements of an `unordered_map` survive rehashing. The list keeps the
      // sheet's order, which makes the reported cycle independent of hashing.
      in_order.push_back(&*placed.first);
    }
  }
  for (auto* start : in_order) {
    if (const auto cycle = dfs_find_cycle(*start, graph); !cycle.empty()) {
      issues.push_back(fmt::format("Sheet '{}': circular reference detected: {}", sheet.name,
                                   base::join(cycle, " -> ")));
      // One cycle per sheet is reported. The search leaves its cells marked `OnPath`, and a later
      // start would mistake them for a cycle of its own.
      return;
    }
  }
}

void check_mixed_types(const Sheet& sheet, Issues& issues) {
  std::map<std::uint16_t, std::array<std::size_t, KIND_NAMES.size()>> columns;
  for (const auto& row : workbooks::below_header(sheet)) {
    for (const auto& cell : row.cells) {
      // `KIND_NAMES` has no entry for `Empty`, and the kind is used as an index.
      if (cell.value.kind != XlsxValue::Empty) ++columns[cell.col][cell.value.kind];
    }
  }
  for (const auto& [column, counts] : columns) {
    const auto total = std::accumulate(counts.begin(), counts.end(), std::size_t(0));
    const auto* most = std::ranges::max_element(counts);
    // Reports only a strict majority with exceptions: 8 numbers and 2 strings are reported, 5 and
    // 5 are not, nor is a uniform column.
    if (total < MIN_TYPED_CELLS || *most == total || 2 * *most <= total) continue;
    issues.push_back(fmt::format(
        "Sheet '{}', column {}: {} cells are {} but {} cells have mixed types", sheet.name,
        xlsx::col_to_letter(column), *most, KIND_NAMES[most - counts.begin()], total - *most));
  }
}

}  // namespace

ToolResult XlsxValidate::execute(const Json& input, const ToolContext& context) {
  const auto path = TRY(existing_path(input, context));
  if (const auto extension = base::lower_extension(path);
      !base::is_one_of(extension, {"xlsx", "xlsm"})) {
    return fail("xlsx_validate only supports .xlsx/.xlsm files, got .{}", extension);
  }
  const auto workbook = TRY(workbooks::load(path, context, "xlsx_validate error"));

  Issues issues;
  // The checks form the outer loop, so issues are grouped by check and then follow the order of
  // the sheets.
  for (const auto check : {check_far_references, check_circular_deps, check_mixed_types}) {
    for (const auto& sheet : workbook->sheets) check(sheet, issues);
  }
  if (issues.empty()) return ToolResult::success("No issues found. Spreadsheet validates clean.\n");
  auto out = fmt::format("## Validation Results: {} issue(s)\n\n", issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) out += fmt::format("{}. {}\n", i + 1, issues[i]);
  return ToolResult::success(std::move(out));
}

}  // namespace velmar_desktop::tools::xlsx_validate
