/*
 * Collects findings and words them for a tool's answer. Messages are made harmless on the way in,
 * so whatever reads `issues` later gets the altered text. The summary leaves out Info and shortens
 * long runs of one kind.
 */
#include <algorithm>
#include <map>
#include <utility>

#include "base/text.h"
#include "documents/integrity/integrity.h"

namespace velmar_desktop::tools::integrity {
namespace {

std::string_view label(Severity severity) {
  // Info would come out as a warning, but `to_tool_warnings` drops it before asking for a label.
  return severity == Severity::Critical ? "CRITICAL" : "WARNING";
}

}  // namespace

void IntegrityReport::add(Severity severity, std::string code, std::string_view message) {
  constexpr std::pair<std::string_view, std::string_view> RESERVED_WORDS[] = {
      {"CRITICAL", "Critical"},
      {"CIRCULAR_REF", "Circular_Ref"},
      {"truncated", "Truncated"},
      {"max_tokens", "Max_Tokens"}};
  auto text = base::to_valid_utf8(message);
  // Only the message is altered. The code stays as given, so a code such as "XLSX_CIRCULAR_REF"
  // can still be searched for.
  for (const auto& [word, harmless] : RESERVED_WORDS)
    text = base::replace_all(text, word, harmless);
  issues.push_back({severity, std::move(code), std::move(text)});
}

bool IntegrityReport::has_critical() const {
  return std::ranges::count(issues, Severity::Critical, &IntegrityIssue::severity) > 0;
}

std::optional<std::string> IntegrityReport::to_tool_warnings() const {
  // A crafted file can give thousands of one kind, which would fill the answer.
  constexpr std::size_t MAX_LISTED_OF_A_KIND = 10;
  std::string lines;
  // The keys view the codes inside `issues`, which must not change while this map lives.
  std::map<std::pair<Severity, std::string_view>, std::size_t> of_a_kind;
  for (const auto& [severity, code, message] : issues) {
    if (severity == Severity::Info) continue;
    // Counting goes on past the limit: 13 alike give ten lines and then "3 more like these".
    if (++of_a_kind[{severity, code}] > MAX_LISTED_OF_A_KIND) continue;
    lines += fmt::format("\n  [{}] {}: {}", label(severity), code, message);
  }
  for (const auto& [kind, count] : of_a_kind) {
    if (count > MAX_LISTED_OF_A_KIND) {
      lines += fmt::format("\n  [{}] {}: {} more like these", label(kind.first), kind.second,
                           count - MAX_LISTED_OF_A_KIND);
    }
  }
  if (lines.empty()) return std::nullopt;
  return "\n\nIntegrity check:" + lines;
}

}  // namespace velmar_desktop::tools::integrity
