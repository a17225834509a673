#include <algorithm>

#include "base/text.h"
#include "documents/integrity/integrity.h"

namespace velmar_desktop::tools::integrity {

void IntegrityReport::add(Severity severity, std::string code, std::string_view message) {
  constexpr std::pair<std::string_view, std::string_view> RESERVED_WORDS[] = {
      {"CRITICAL", "Critical"},
      {"CIRCULAR_REF", "Circular_Ref"},
      {"truncated", "Truncated"},
      {"max_tokens", "Max_Tokens"}};
  auto text = base::to_valid_utf8(message);
  for (const auto& [word, harmless] : RESERVED_WORDS)
    text = base::replace_all(text, word, harmless);
  issues.push_back({severity, std::move(code), std::move(text)});
}

bool IntegrityReport::has_critical() const {
  return std::ranges::count(issues, Severity::Critical, &IntegrityIssue::severity) > 0;
}

std::optional<std::string> IntegrityReport::to_tool_warnings() const {
  std::string lines;
  for (const auto& [severity, code, message] : issues) {
    if (severity == Severity::Info) continue;
    lines += fmt::format("\n  [{}] {}: {}", severity == Severity::Critical ? "CRITICAL" : "WARNING",
                         code, message);
  }
  if (lines.empty()) return std::nullopt;
  return "\n\nIntegrity check:" + lines;
}

}  // namespace velmar_desktop::tools::integrity
