#pragma once

#include "base/files.h"
#include "base/result.h"
#include "documents/xlsx/models.h"

namespace velmar_desktop::tools::xlsx::parser {

/// Reads the chosen sheets of an Excel file. Once its workbook part is found nothing fails: a
/// damaged part gives what stands before the damage, and a sheet too large for memory is truncated.
Result<models::Workbook> parse_xlsx(const fs::path& path, const models::XlsxReadConfig& config);
/// The same for a file that is open already.
Result<models::Workbook> parse_xlsx(const base::File& file, const models::XlsxReadConfig& config);

}  // namespace velmar_desktop::tools::xlsx::parser
