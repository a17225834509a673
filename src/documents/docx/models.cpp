/*
 * Builds the options for reading a Word document: a thorough preset, and a way to let a tool's
 * JSON input replace single fields.
 */
#include "documents/docx/models.h"

#include "base/json.h"

namespace velmar_desktop::tools::docx::models {

DocxReadConfig DocxReadConfig::deep() {
  return {.tables = TableMode::Structured,
          .track_changes = TrackChangesMode::Raw,
          .comments = true,
          .footnotes = true};
}

void DocxReadConfig::apply_overrides(const Json& input) {
  if (const auto name = base::get_string(input, "tables")) tables = ooxml::table_mode_named(*name);
  // A string other than "skip" selects placeholders, so an unknown name does not fail.
  if (const auto name = base::get_string(input, "images")) {
    images = *name == "skip" ? ImageMode::Skip : ImageMode::Placeholder;
  }
  // An unknown name selects Accepted, even where the options held Raw before, as they do after
  // deep().
  if (const auto name = base::get_string(input, "track_changes")) {
    track_changes = *name == "skip"  ? TrackChangesMode::Skip
                    : *name == "raw" ? TrackChangesMode::Raw
                                     : TrackChangesMode::Accepted;
  }
  comments = base::get_bool(input, "comments").value_or(comments);
  footnotes = base::get_bool(input, "footnotes").value_or(footnotes);
}

}  // namespace velmar_desktop::tools::docx::models
