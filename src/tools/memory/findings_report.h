#pragma once

#include "tools/memory/findings.h"

namespace velmar_desktop::tools::research_notes {

std::string list_findings(std::string_view topic, std::span<const Finding> findings);
/// Sorts the facts into confirmed, contradicted and resting on one source.
std::string summarize_findings(std::string_view topic, std::span<const Finding> findings);
std::string list_contradictions(std::string_view topic, std::span<const Finding> findings);

}  // namespace velmar_desktop::tools::research_notes
