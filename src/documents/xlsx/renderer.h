#pragma once

#include <string>

#include "documents/xlsx/models.h"

namespace velmar_desktop::tools::xlsx::renderer {

/// The value as text, followed by " (=formula)" when there is one and it is to be shown.
std::string format_cell_value(const models::XlsxValue& value,
                              const std::optional<std::string>& formula = std::nullopt,
                              bool show_formula = false);

struct Rendering {
  std::string start;
  std::size_t total_bytes = 0;
};

/// The first `limit` bytes of the workbook's text, cut between characters, and the length of the
/// whole. One cell far to the right widens every row, so the whole can be vast; it is only counted.
Rendering render_start(const models::Workbook& workbook, const models::XlsxReadConfig& config,
                       std::size_t limit);

/// The workbook as Markdown-like text for the model, closed by a line that sums it up; of a vast
/// one, the first 128 MiB.
std::string render(const models::Workbook& workbook, const models::XlsxReadConfig& config);

}  // namespace velmar_desktop::tools::xlsx::renderer
