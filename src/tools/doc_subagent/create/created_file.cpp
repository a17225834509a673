/*
 * Judges the working copy of a new file by what a fresh snapshot of it holds, not by what the
 * script reported. verify_created_file goes from size to integrity to content, and the first check
 * that fails gives the error. compute_quality_summary and nothing_was_written each take a snapshot
 * of their own and have an answer ready for a file that gives none.
 */
#include <algorithm>

#include "base/text.h"
#include "tools/doc_subagent/create/creation.h"

namespace velmar_desktop::tools::document_create {
namespace {

using namespace doc_subagent;

constexpr std::uint64_t MIN_FILE_BYTES = 100;

Result<> check_sheets(const snapshot::XlsxSnapshot& workbook) {
  // A workbook with no cells at all gets its own message; otherwise the empty sheets are listed by
  // name.
  if (workbook.cell_count() == 0) return fail("Created xlsx has no cell data.");
  std::vector<std::string> empty;
  for (const auto& sheet : workbook.sheets) {
    if (sheet.cells.empty()) empty.push_back(sheet.name);
  }
  if (empty.empty()) return {};
  return fail("Created xlsx has {} empty sheet(s): {}. All sheets must contain data.", empty.size(),
              base::join(empty, ", "));
}

std::string summary_of(const snapshot::XlsxSnapshot& workbook) {
  std::ptrdiff_t formulas = 0;
  for (const auto& sheet : workbook.sheets) {
    formulas += std::ranges::count_if(
        sheet.cells, [](const auto& cell) { return cell.second.formula.has_value(); });
  }
  return fmt::format("{} sheet(s), {} cells, {} formulas", workbook.sheets.size(),
                     workbook.cell_count(), formulas);
}

std::string summary_of(const snapshot::DocxSnapshot& document) {
  std::size_t words = 0;
  // Split at whitespace, so "Q1 - Q2" counts as three words; the result is marked with ~ for that.
  for (const auto& paragraph : document.paragraphs)
    words += base::split_whitespace(paragraph.text).size();
  return fmt::format("{} paragraphs ({} non-empty), ~{} words", document.paragraphs.size(),
                     document.paragraphs_with_text(), words);
}

}  // namespace

Result<> verify_created_file(const Operation& operation) {
  const auto info = TRY(with_context(base::file_info(operation.file), "Cannot read created file"));
  // A file of 99 bytes is refused here, one of 100 goes on to the integrity check.
  if (info.size < MIN_FILE_BYTES)
    return fail("Created file is too small -- likely empty or corrupt.");
  TRY(check_integrity(operation.file, operation.format, operation.context.workspace));
  const auto file = operation.snapshot();
  if (!file) return fail("Cannot parse created {}: {}", name_of(operation.format), file.error());
  if (file->workbook()) return check_sheets(*file->workbook());
  if (file->is_blank()) return fail("Created docx has no text content.");
  return {};
}

std::string compute_quality_summary(const Operation& operation) {
  const auto file = operation.snapshot();
  if (!file) return "File created (unable to analyze)";
  return file->workbook() ? summary_of(*file->workbook()) : summary_of(*file->document());
}

bool nothing_was_written(const Operation& operation, const Result<Snapshot>& before) {
  const auto after = operation.snapshot();
  // A file that cannot be read is not called unwritten; fill_item's later look for the item
  // refuses it instead.
  if (!after) return false;
  // Without a usable `before` only a blank file counts, as there is nothing to compare with.
  return after->is_blank() || (before && before->changes_to(*after).total_changes() == 0);
}

}  // namespace velmar_desktop::tools::document_create
