#pragma once

#include <string>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "base/zip.h"
#include "documents/xlsx/models.h"

namespace velmar_desktop::tools::xlsx::parser {

struct SheetPart {
  std::string name;
  /// The entry of the archive that holds the sheet.
  std::string part;
  bool hidden = false;
};

/// The sheets that the workbook part `workbook` lists, in its order, each where its relationship
/// leads; one without a relationship is left out, and so is one whose part an earlier sheet names.
std::vector<SheetPart> sheet_parts(const base::ZipReader& archive, std::string_view workbook);

/// Reads the chosen sheets of an Excel file. Once its workbook part is found nothing fails: a
/// damaged part gives what stands before the damage, and a sheet too large for memory is truncated.
Result<models::Workbook> parse_xlsx(const fs::path& path, const models::XlsxReadConfig& config);
/// The same for a file that is open already.
Result<models::Workbook> parse_xlsx(const base::File& file, const models::XlsxReadConfig& config);

}  // namespace velmar_desktop::tools::xlsx::parser
