#pragma once

#include "base/xml.h"
#include "documents/xlsx/values.h"

namespace velmar_desktop::tools::xlsx::parser {

/// Reads the rows and merged ranges of a sheet part, up to any damage in it. What they take in
/// memory comes off `room`, and their texts also off `text_room`; when either or the row limit is
/// used up, further rows are only counted.
models::Sheet read_sheet(base::XmlReader& xml, const ValueTables& tables,
                         const models::XlsxReadConfig& config, std::size_t& room,
                         std::size_t& text_room);

}  // namespace velmar_desktop::tools::xlsx::parser
