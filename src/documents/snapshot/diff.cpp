/*
 * Compares two snapshots of a workbook or of a document and counts what was added, removed and
 * modified. Sheets are paired by name and their cells by position; changes_of then lists the
 * fields in which a pair differs, and asks both style lists whether a new style index means a new
 * look. Paragraphs are paired by index alone, so one inserted at the front shifts all that follow
 * against their old selves.
 */
#include "documents/snapshot/diff.h"

#include <algorithm>

namespace velmar_desktop::tools::doc_subagent::snapshot {
namespace {

using SheetsByName = std::map<std::string_view, const SheetSnapshot*>;

// The map holds views and pointers into `workbook`, which has to outlive it. Of two sheets with
// one name, the later wins.
SheetsByName by_name(const XlsxSnapshot& workbook) {
  SheetsByName sheets;
  for (const auto& sheet : workbook.sheets) sheets[sheet.name] = &sheet;
  return sheets;
}

std::vector<std::string> names_only_in(const SheetsByName& sheets, const SheetsByName& others) {
  std::vector<std::string> names;
  for (const auto& [name, sheet] : sheets) {
    if (!others.contains(name)) names.emplace_back(name);
  }
  return names;
}

void compare(std::vector<ChangeField>& changes, const char* field, const std::string& before,
             const std::string& after) {
  if (before != after) changes.push_back({field, before, after});
}

/// Both sides' style lists, to tell a new look from a renumbered one.
struct StyleSheets {
  /// Saving through openpyxl merges equal entries of the list and numbers them anew, so a cell of
  /// an untouched file can point at another entry that looks the same.
  bool look_alike(const CellSnapshot& before, const CellSnapshot& after) const {
    // Without a list on both sides the indexes cannot be compared by look, and the style hashes
    // decide.
    if (old_sheet.cell_xfs.empty() || new_sheet.cell_xfs.empty()) return false;
    return old_sheet.resolve(before.style_index) == new_sheet.resolve(after.style_index);
  }

  const XlsxStyleSheet& old_sheet;
  const XlsxStyleSheet& new_sheet;
};

std::vector<ChangeField> changes_of(const CellSnapshot& before, const CellSnapshot& after,
                                    const StyleSheets& styles) {
  std::vector<ChangeField> changes;
  // Under an unchanged formula, going from "3" to "" is no change, but going from "3" to "4" is.
  // Under an edited formula the lost value is reported too.
  const bool result_dropped =
      before.formula && before.formula == after.formula && after.value.empty();
  if (!result_dropped) compare(changes, "value", before.value, after.value);
  compare(changes, "formula", before.formula.value_or(""), after.formula.value_or(""));
  if (!styles.look_alike(before, after))
    compare(changes, "style", before.style_hash, after.style_hash);
  return changes;
}

void compare_sheets(const SheetSnapshot& before, const SheetSnapshot& after,
                    const StyleSheets& styles, FileDiff& diff) {
  for (const auto& [at, cell] : before.cells) {
    const auto now = after.cells.find(at);
    if (now == after.cells.end()) {
      // A position that shares a formula on both sides may lose its whole cell without counting as
      // removed.
      const bool result_dropped =
          before.sharing_a_formula.contains(at) && after.sharing_a_formula.contains(at);
      // Counted only: a removed cell gets no entry in cell_changes, so that list can be shorter
      // than total_changes().
      if (!result_dropped) ++diff.removed;
    } else if (auto changes = changes_of(cell, now->second, styles); !changes.empty()) {
      diff.cell_changes.push_back({before.name, cell.cell_ref, std::move(changes), at});
      ++diff.modified;
    }
  }
  for (const auto& [at, cell] : after.cells) {
    if (before.cells.contains(at)) continue;
    diff.cell_changes.push_back({after.name, cell.cell_ref, {{"value", "", cell.value}}, at});
    ++diff.added;
  }
}

}  // namespace

FileDiff compute_diff(const XlsxSnapshot& before, const XlsxSnapshot& after) {
  const auto old_sheets = by_name(before);
  const auto new_sheets = by_name(after);
  FileDiff diff{.sheets_added = names_only_in(new_sheets, old_sheets),
                .sheets_removed = names_only_in(old_sheets, new_sheets)};
  for (const auto& sheet : before.sheets) {
    if (const auto now = new_sheets.find(sheet.name); now != new_sheets.end()) {
      compare_sheets(sheet, *now->second, {before.style_sheet, after.style_sheet}, diff);
    } else {
      // A lost sheet without cells adds nothing here and shows in sheets_removed alone.
      diff.removed += sheet.cells.size();
    }
  }
  for (const auto& sheet : after.sheets) {
    if (!old_sheets.contains(sheet.name)) diff.added += sheet.cells.size();
  }
  return diff;
}

FileDiff compute_diff(const DocxSnapshot& before, const DocxSnapshot& after) {
  // With 5 paragraphs before and 7 after, 5 pairs are compared, `added` is 2 and `removed` is 0.
  // As the smaller of both sizes, `common` keeps the two unsigned subtractions from wrapping.
  const auto common = std::min(before.paragraphs.size(), after.paragraphs.size());
  FileDiff diff{.added = after.paragraphs.size() - common,
                .removed = before.paragraphs.size() - common};
  for (std::size_t index = 0; index < common; ++index) {
    const auto& was = before.paragraphs[index];
    const auto& now = after.paragraphs[index];
    std::vector<ChangeField> changes;
    compare(changes, "text", was.text, now.text);
    compare(changes, "style", was.style, now.style);
    compare(changes, "style_hash", was.style_hash, now.style_hash);
    if (!changes.empty()) diff.paragraph_changes.push_back({std::move(changes), index});
  }
  diff.modified = diff.paragraph_changes.size();
  return diff;
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
