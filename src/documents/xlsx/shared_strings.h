#pragma once

#include <string>
#include <vector>

#include "base/xml.h"
#include "documents/ooxml/reading.h"

namespace velmar_desktop::tools::xlsx::shared_strings {

/// Appends the runs of the string that has just started, whole and without their phonetic
/// readings. False when it is damaged.
bool read_rich_text(base::XmlReader& xml, std::string& out);

/// The strings of the part, by their index.
ooxml::SharedStringTable parse_shared_strings(base::XmlReader& xml);

}  // namespace velmar_desktop::tools::xlsx::shared_strings
