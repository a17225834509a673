/*
 * Compares one sheet from each of two workbooks by matching rows on the text in a key column. Each
 * sheet is first turned into a map from key to row; keys found on one side only are added or
 * removed, and rows with a shared key are compared cell by cell. Cells are compared by value and
 * then by text, so a difference that does not show in the text is not reported. The maps point
 * into the sheets, which have to outlive them.
 */
#include "tools/numbers/xlsx_compare.h"

#include <unordered_map>

#include "base/number.h"
#include "base/text.h"
#include "tools/numbers/workbooks.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools::xlsx_compare {
namespace {

using namespace xlsx::models;

constexpr std::size_t MAX_LISTED_KEYS = 20;
constexpr std::size_t MAX_LISTED_CHANGES = 30;
constexpr int MAX_PERCENT_DECIMALS = 10;

std::string percent_text(double fraction, int decimals) {
  return base::format_fixed(fraction * 100, decimals) + '%';
}

// Serves for keys as well as for the values in the report, so a change here also alters which rows
// match.
std::string cell_to_string(const XlsxValue& value) {
  if (value.kind == XlsxValue::Number) return base::format_double(value.number);
  if (value.kind == XlsxValue::Percent) return percent_text(value.number, 1);
  if (value.kind == XlsxValue::Bool) return value.flag ? "TRUE" : "FALSE";
  return value.text;
}

struct RowMap {
  /// As they first occur.
  std::vector<std::string> keys;
  /// The last row with each key.
  std::unordered_map<std::string, const Row*> rows;
};

RowMap build_row_map(const Sheet& sheet, std::uint16_t key_column) {
  RowMap map;
  for (const auto& row : sheet.rows) {
    const auto* value = workbooks::value_at(row, key_column);
    auto key = value != nullptr ? cell_to_string(*value) : "";
    // `second` is true only for a new key, so a repeated key is listed once while its row gives
    // way to the later one. Rows without a key stay out of the whole comparison, counts included.
    if (!key.empty() && map.rows.insert_or_assign(key, &row).second) {
      map.keys.push_back(std::move(key));
    }
  }
  return map;
}

/// None for no change.
std::optional<std::string> describe_change(const XlsxValue& before, const XlsxValue& after) {
  auto old_text = cell_to_string(before);
  auto new_text = cell_to_string(after);
  if (before.kind == XlsxValue::Percent && after.kind == XlsxValue::Percent) {
    // One decimal can hide a change: 0.1231 and 0.1234 both read 12.3%, so decimals are added
    // until the texts differ, here at 12.31% and 12.34%.
    for (int decimals = 2; decimals <= MAX_PERCENT_DECIMALS && old_text == new_text; ++decimals) {
      old_text = percent_text(before.number, decimals);
      new_text = percent_text(after.number, decimals);
    }
  }
  if (old_text == new_text) return std::nullopt;

  const auto from = base::parse_double(old_text);
  const auto to = base::parse_double(new_text);
  if (!from || !to || *from == 0) return fmt::format("'{}' -> '{}'", old_text, new_text);
  // Measured against the size of the old value, so that the sign shows the direction for negative
  // values too: -50 to -40 is +20.0%. An old value of zero allows no such measure and has returned
  // above.
  const double growth = (*to - *from) / std::abs(*from);
  return fmt::format("{} -> {} ({}{})", old_text, new_text, growth >= 0 ? "+" : "",
                     percent_text(growth, 1));
}

/// A line for each column that differs.
std::string describe_changes(const Row& before, const Row& after) {
  static const XlsxValue MISSING;
  struct Sides {
    const XlsxValue* before = &MISSING;
    const XlsxValue* after = &MISSING;
  };
  // Joins the cells of both rows by column and keeps the columns in order. A cell that only one
  // row has is compared with a default value.
  std::map<std::uint16_t, Sides> columns;
  for (const auto& cell : before.cells) columns[cell.col].before = &cell.value;
  for (const auto& cell : after.cells) columns[cell.col].after = &cell.value;

  std::string lines;
  for (const auto& [column, sides] : columns) {
    if (*sides.before == *sides.after) continue;
    // Unequal values can still read alike, as a boolean true and the text TRUE do; they give no
    // line.
    if (const auto change = describe_change(*sides.before, *sides.after)) {
      lines += fmt::format("  - Col {}: {}\n", xlsx::col_to_letter(column), *change);
    }
  }
  return lines;
}

std::vector<std::string> keys_only_in(const RowMap& map, const RowMap& other) {
  std::vector<std::string> entries;
  for (const auto& key : map.keys) {
    if (!other.rows.contains(key)) entries.push_back(fmt::format("- {}\n", key));
  }
  return entries;
}

std::vector<std::string> changed_rows(const RowMap& before, const RowMap& after) {
  std::vector<std::string> entries;
  // Follows the order of the new sheet. A key that the old sheet lacks is listed as added instead.
  for (const auto& key : after.keys) {
    const auto old_row = before.rows.find(key);
    if (old_row == before.rows.end()) continue;
    const auto lines = describe_changes(*old_row->second, *after.rows.at(key));
    if (!lines.empty()) entries.push_back(fmt::format("**{}**:\n{}", key, lines));
  }
  return entries;
}

std::string list(std::string_view title, std::span<const std::string> entries, std::size_t limit) {
  if (entries.empty()) return "";
  const auto shown = entries.first(std::min(entries.size(), limit));
  auto out = fmt::format("### {} Rows\n\n{}", title, base::join(shown, ""));
  // With 25 added rows and a limit of 20 this line reads `[... 5 more added]`.
  if (entries.size() > limit) {
    out += fmt::format("[... {} more {}]\n", entries.size() - limit, base::to_ascii_lower(title));
  }
  return out + '\n';
}

std::string report(const Sheet& old_sheet, const Sheet& new_sheet, std::uint16_t key_column) {
  const auto before = build_row_map(old_sheet, key_column);
  const auto after = build_row_map(new_sheet, key_column);
  const auto added = keys_only_in(after, before);
  const auto removed = keys_only_in(before, after);
  const auto changed = changed_rows(before, after);
  // Each key of the new sheet is added, changed or identical, so identical is what remains: 10
  // keys with 2 added and 3 changed leave 5.
  const auto text = fmt::format(
      "## Comparison: '{}' vs '{}'\n\nSummary: {} added, {} removed, {} changed, {} identical\n\n"
      "{}{}{}",
      old_sheet.name, new_sheet.name, added.size(), removed.size(), changed.size(),
      after.keys.size() - added.size() - changed.size(), list("Added", added, MAX_LISTED_KEYS),
      list("Removed", removed, MAX_LISTED_KEYS), list("Changed", changed, MAX_LISTED_CHANGES));
  // Sections end in blank lines, so the end of the report is cut back to one line break.
  return std::string(base::trim_end(text)) + '\n';
}

}  // namespace

ToolResult XlsxCompare::execute(const Json& input, const ToolContext& context) {
  const auto old_name = TRY(required_string(input, "path_old"));
  const auto new_name = TRY(required_string(input, "path_new"));
  const auto old_path = TRY(validate_path(old_name, context.workspace)).path;
  const auto new_path = TRY(validate_path(new_name, context.workspace)).path;
  const auto before = TRY(workbooks::load(old_path, context, "Error reading old file"));
  const auto after = TRY(workbooks::load(new_path, context, "Error reading new file"));
  // One `sheet` name serves both files; without it the first sheet of each is taken.
  const auto* old_sheet = workbooks::chosen_sheet(*before, input);
  if (old_sheet == nullptr) return fail("Sheet not found in old file");
  const auto* new_sheet = workbooks::chosen_sheet(*after, input);
  if (new_sheet == nullptr) return fail("Sheet not found in new file");
  // Letters that give no column fall back to column 0 rather than failing.
  const auto key_column = xlsx::letter_to_col(base::string_or(input, "key_column")).value_or(0);
  return ToolResult::success(report(*old_sheet, *new_sheet, key_column));
}

}  // namespace velmar_desktop::tools::xlsx_compare
