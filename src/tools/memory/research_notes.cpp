#include "tools/memory/research_notes.h"

#include "base/record.h"
#include "base/text.h"
#include "tools/input.h"
#include "tools/memory/findings_report.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::research_notes {
namespace {

std::string topic_name(std::string_view topic) {
  const auto lower = base::to_lower(topic);
  std::string name;
  for (const char32_t c : base::Chars(lower))
    base::append_utf8(name, base::is_alphanumeric(c) || c == '-' ? c : U'_');
  return std::string(base::trim_any(name, "_"));
}

fs::path topic_file(const fs::path& root, const std::string& topic) {
  return workspace::research_notes_dir(root) / (topic + ".json");
}

Result<Finding> read_finding(const Json& input) {
  const auto fact = TRY(required_trimmed(input, "fact"));
  const auto text = [&](std::string_view key) {
    return std::optional<std::string>(base::get_string(input, key));
  };
  return Finding{.fact = std::string(fact),
                 .value = text("value"),
                 .unit = text("unit"),
                 .source_url = text("source_url"),
                 .source_name = text("source_name"),
                 .date = text("date"),
                 .confidence = base::string_or(input, "confidence", "medium")};
}

/// How `finding` stands to the earlier ones; none when it only repeats one of them.
std::optional<std::string_view> judge(const Finding& finding, const TopicNotes& notes) {
  const auto key = finding.fact_key();
  bool known = false;
  bool contradicted = false;
  for (const auto& earlier : notes.findings) {
    if (earlier.fact_key() != key) continue;
    if (earlier.value == finding.value && earlier.source_url == finding.source_url)
      return std::nullopt;
    known = true;
    contradicted |= earlier.value && finding.value && earlier.value != finding.value;
  }
  if (contradicted)
    return "Added (CONTRADICTION detected -- different value from existing finding)";
  return known ? "Added (CONFIRMED -- same fact from additional source)" : "Added";
}

ToolResult add(const Json& input, const fs::path& root, const std::string& topic) {
  auto finding = TRY(read_finding(input));
  const auto file = topic_file(root, topic);

  const auto lock = workspace::lock_state_files();
  auto notes = TRY(with_context(load_notes(root, file), "Failed to read notes"));
  const auto status = judge(finding, notes);
  if (!status) return ToolResult::success("Finding already exists (duplicate skipped).");
  notes.findings.push_back(std::move(finding));
  TRY(save_notes(root, file, notes));
  return ToolResult::success(
      fmt::format("{}. Total findings for '{}': {}", *status, topic, notes.findings.size()));
}

}  // namespace

ToolResult ResearchNotes::execute(const Json& input, const ToolContext& context) {
  const auto action = TRY(required_string(input, "action"));
  const auto topic = topic_name(TRY(required_trimmed(input, "topic")));
  const auto report = [&](auto* write) -> ToolResult {
    // Notes that cannot be decoded read as none; a file that cannot be read is a failure.
    const auto text = TRY(
        with_context(workspace::whole_state_file(
                         context.workspace, topic_file(context.workspace, topic), MAX_TOPIC_BYTES),
                     "Failed to read notes"));
    const auto notes = base::is_blank(text)
                           ? TopicNotes()
                           : base::decode_text<TopicNotes>(text).value_or(TopicNotes());
    return ToolResult::success(write(topic, notes.findings));
  };

  if (action == "add") return add(input, context.workspace, topic);
  if (action == "get") return report(list_findings);
  if (action == "summary") return report(summarize_findings);
  if (action == "contradictions") return report(list_contradictions);
  return fail("Unknown action: '{}'. Use add, get, summary, or contradictions.", action);
}

}  // namespace velmar_desktop::tools::research_notes
