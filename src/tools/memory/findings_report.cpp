#include "tools/memory/findings_report.h"

#include <algorithm>
#include <map>

#include "base/text.h"

namespace velmar_desktop::tools::research_notes {
namespace {

constexpr std::size_t MAX_LISTED_SINGLE_SOURCES = 20;

/// The findings of one fact, in their order.
struct Group {
  std::vector<std::string_view> distinct(std::optional<std::string> Finding::* field) const {
    std::vector<std::string_view> texts;
    for (const auto* finding : findings) {
      const auto& text = finding->*field;
      if (text && std::ranges::count(texts, *text) == 0) texts.emplace_back(*text);
    }
    return texts;
  }
  bool is_confirmed() const { return distinct(&Finding::source_name).size() > 1; }
  bool is_contradicted() const { return distinct(&Finding::value).size() > 1; }

  std::string key;
  std::vector<const Finding*> findings;
};

std::vector<Group> group_by_fact(std::span<const Finding> findings) {
  std::vector<Group> groups;
  std::map<std::string, std::size_t> positions;
  for (const auto& finding : findings) {
    const auto [place, is_new] = positions.emplace(finding.fact_key(), groups.size());
    if (is_new) groups.push_back({place->first});
    groups[place->second].findings.push_back(&finding);
  }
  return groups;
}

std::string no_findings(std::string_view topic) {
  return fmt::format("No findings for topic '{}'.", topic);
}

/// ": 2.1 %", to follow the fact.
std::string value_suffix(const Finding& finding) {
  if (!finding.value) return "";
  return fmt::format(": {}{}", *finding.value, finding.unit ? " " + *finding.unit : "");
}

std::string confirmed_line(const Group& group) {
  std::vector<std::string_view> sources;
  for (const auto* finding : group.findings) {
    if (finding->source_name) sources.emplace_back(*finding->source_name);
  }
  const auto& first = *group.findings.front();
  return fmt::format("- {}{} [{}]\n", first.fact, value_suffix(first), base::join(sources, ", "));
}

std::string section(std::string_view heading, const std::vector<std::string>& lines) {
  return lines.empty() ? "" : fmt::format("### {}\n{}\n", heading, base::join(lines, ""));
}

std::string claim_line(const Finding& finding) {
  auto line = fmt::format("- {} {}", *finding.value, finding.unit.value_or(""));
  if (finding.source_name) line += fmt::format(" ({})", *finding.source_name);
  if (finding.date) line += fmt::format(" [{}]", *finding.date);
  return fmt::format("{} -- {}\n", line, finding.confidence);
}

}  // namespace

std::string list_findings(std::string_view topic, std::span<const Finding> findings) {
  if (findings.empty()) return no_findings(topic);
  auto text = fmt::format("## Research Notes: {}\n\n{} findings:\n\n", topic, findings.size());
  for (std::size_t number = 1; const auto& finding : findings) {
    text += fmt::format("{}. **{}**{}\n", number++, finding.fact, value_suffix(finding));
    if (finding.source_name) {
      text += fmt::format("   Source: {}{}\n", *finding.source_name,
                          finding.source_url ? fmt::format(" ({})", *finding.source_url) : "");
    }
    if (finding.date) text += fmt::format("   Date: {}\n", *finding.date);
    text += fmt::format("   Confidence: {}\n\n", finding.confidence);
  }
  return text;
}

std::string summarize_findings(std::string_view topic, std::span<const Finding> findings) {
  if (findings.empty()) return no_findings(topic);
  const auto groups = group_by_fact(findings);
  std::vector<std::string> confirmed;
  std::vector<std::string> contradicted;
  std::vector<std::string> single;
  for (const auto& group : groups) {
    const auto& first = *group.findings.front();
    if (group.is_confirmed()) {
      confirmed.push_back(confirmed_line(group));
    } else {
      single.push_back(
          fmt::format("- {} [{}]\n", first.fact, first.source_name.value_or("no source")));
    }
    if (group.is_contradicted()) {
      contradicted.push_back(fmt::format("- {}: {}\n", group.key,
                                         base::join(group.distinct(&Finding::value), " vs ")));
    }
  }
  if (single.size() > MAX_LISTED_SINGLE_SOURCES) single.clear();

  const auto rated = [&](std::string_view level) {
    return std::ranges::count(findings, level, &Finding::confidence);
  };
  return fmt::format(
             "## Research Summary: {}\n\nTotal: {} findings across {} unique facts\n"
             "Confidence: {} high, {} medium, {} low\n\n",
             topic, findings.size(), groups.size(), rated("high"), rated("medium"), rated("low")) +
         section("Confirmed (multiple sources)", confirmed) +
         section("Contradictions", contradicted) +
         section("Single-source (needs verification)", single);
}

std::string list_contradictions(std::string_view topic, std::span<const Finding> findings) {
  std::string sections;
  for (const auto& group : group_by_fact(findings)) {
    if (!group.is_contradicted()) continue;
    std::vector<std::string> claims;
    for (const auto* finding : group.findings) {
      if (finding->value) claims.push_back(claim_line(*finding));
    }
    sections += section(group.key, claims);
  }
  if (sections.empty())
    return fmt::format("No contradictions found in '{}' ({} findings).", topic, findings.size());
  return fmt::format("## Contradictions in '{}'\n\n{}", topic, sections);
}

}  // namespace velmar_desktop::tools::research_notes
