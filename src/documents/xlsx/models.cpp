/*
 * Supplies two presets of reading options and lays a tool's JSON input over them. An option that
 * the input leaves out keeps its value, so the preset has to be chosen before `apply_overrides`
 * runs.
 */
#include "documents/xlsx/models.h"

#include "base/json.h"

namespace velmar_desktop::tools::xlsx::models {
namespace {

constexpr std::size_t QUICK_MAX_ROWS = 1000;

// "sheets" may be a list of names, a mode, or the name of one sheet: "Sales" selects just that
// sheet. An empty list changes nothing.
void override_sheets(XlsxReadConfig& config, const Json& input) {
  const auto choose = [&](SheetMode mode, std::vector<std::string> names = {}) {
    config.sheets = mode;
    config.sheet_names = std::move(names);
  };
  const auto word = base::get_string(input, "sheets");
  if (!word) {
    auto names = base::get_strings(input, "sheets");
    if (!names.empty()) choose(SheetMode::Named, std::move(names));
  } else if (*word == "all_visible") {
    choose(SheetMode::AllVisible);
  } else if (*word == "all") {
    choose(SheetMode::All);
  } else if (*word != "named") {
    choose(SheetMode::Named, {std::string(*word)});
  } else if (base::member(input, "sheet_names").is_array()) {
    // An empty list is taken as it stands here, and then no sheet is chosen.
    choose(SheetMode::Named, base::get_strings(input, "sheet_names"));
  }
}

}  // namespace

XlsxReadConfig XlsxReadConfig::quick() {
  return {.max_rows = QUICK_MAX_ROWS};
}

XlsxReadConfig XlsxReadConfig::deep() {
  return {.sheets = SheetMode::All,
          .formulas = true,
          .comments = true,
          .named_ranges = true,
          .skip_empty_rows = false,
          .tables = TableMode::Structured};
}

void XlsxReadConfig::apply_overrides(const Json& input) {
  if (const auto name = base::get_string(input, "tables")) tables = ooxml::table_mode_named(*name);
  override_sheets(*this, input);
  formulas = base::get_bool(input, "formulas").value_or(formulas);
  comments = base::get_bool(input, "comments").value_or(comments);
  if (const auto* limit = base::find_member(input, "max_rows")) {
    // A null clears the limit, while any other value that does not convert leaves it as it was.
    if (limit->is_null() || base::as_u64(*limit)) max_rows = base::as_u64(*limit);
  }
}

}  // namespace velmar_desktop::tools::xlsx::models
