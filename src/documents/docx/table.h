#pragma once

#include "documents/docx/runs.h"

namespace velmar_desktop::tools::docx::parser {

/// Reads the table that has just started, through its end tag. A table inside a cell becomes lines
/// of that cell. Damage ends the table with the rows finished before it.
models::Table read_table(base::XmlReader& xml, const Lookups& lookups, Room& room);

}  // namespace velmar_desktop::tools::docx::parser
