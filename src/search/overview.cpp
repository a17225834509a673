/*
 * Renders the document profiles as plain text: a count, one entry for each document, then the
 * groups of files that are versions of one another. render_overview goes through the map in key
 * order, lets entry_text build each entry and collects the keys for version_groups_text. Long
 * lists of sections, entities and sheet headers are cut by list_of to the limits below, which
 * keeps an entry short however large its document is, save for one line per sheet.
 */
#include <functional>

#include "base/text.h"
#include "docproc/extract/version.h"
#include "search/profile.h"

namespace velmar_desktop::search::profile {
namespace {

using docproc::extract::profile::ProfileEntity;
using docproc::extract::profile::SectionSummary;
using docproc::extract::profile::SheetProfile;

constexpr std::size_t MAX_SECTIONS = 5;
constexpr std::size_t MAX_ENTITIES = 5;
constexpr std::size_t MAX_HEADERS = 8;

/// The first `limit` items, each as `word` gives it, between commas.
template <class Item, class Word = std::identity>
std::string list_of(const std::vector<Item>& items, std::size_t limit, Word word = {}) {
  std::vector<std::string> words;
  for (const auto& item : items) {
    if (words.size() == limit) break;
    // Through std::invoke, `word` can be a function such as section_text or a pointer to a member
    // such as ProfileEntity::value.
    words.emplace_back(std::invoke(word, item));
  }
  return base::join(words, ", ");
}

std::string section_text(const SectionSummary& section) {
  // A copy, since "tables" may be put in front. A section Costs with tables and the entity type
  // money gives "Costs" (tables, money).
  auto marks = section.entity_types;
  if (section.has_tables) marks.insert(marks.begin(), "tables");
  const auto heading = fmt::format("\"{}\"", section.heading);
  return marks.empty() ? heading : fmt::format("{} ({})", heading, base::join(marks, ", "));
}

std::string sheet_line(const SheetProfile& sheet) {
  auto line =
      fmt::format("  Sheet \"{}\": {} rows x {} cols", sheet.name, sheet.rows, sheet.columns);
  if (!sheet.headers.empty()) line += fmt::format(" [{}]", list_of(sheet.headers, MAX_HEADERS));
  // Ten headers show the first eight in brackets and then the dots; exactly eight show no dots.
  if (sheet.headers.size() > MAX_HEADERS) line += "...";
  return line + "\n";
}

std::string entry_text(const DocProfile& profile) {
  // The bracket stays open until the token count, so that type and language can join the format,
  // as in: a.pdf [pdf, contract, en] ~1200 tokens, 4 sections.
  auto text = fmt::format("{} [{}", profile.path, profile.format);
  if (profile.doc_type != "unknown") text += ", " + profile.doc_type;
  if (profile.language) text += ", " + *profile.language;
  text += fmt::format("] ~{} tokens", profile.total_tokens);
  if (profile.total_sections > 0) text += fmt::format(", {} sections", profile.total_sections);
  if (profile.total_tables > 0) text += fmt::format(", {} tables", profile.total_tables);
  text += '\n';
  if (!profile.sections.empty()) {
    text += "  Key sections: " + list_of(profile.sections, MAX_SECTIONS, section_text) + "\n";
  }
  if (!profile.entities.empty()) {
    text += "  Entities: " + list_of(profile.entities, MAX_ENTITIES, &ProfileEntity::value) + "\n";
  }
  if (profile.sheets) {
    for (const auto& sheet : *profile.sheets) text += sheet_line(sheet);
  }
  // The extra line break leaves a blank line between entries.
  return text + "\n";
}

std::string version_groups_text(std::span<const std::string> paths) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path. For
  // a/b.docx it gives b.docx.
  const auto name_of = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  std::string text;
  for (const auto& [name, members] : docproc::extract::version::detect_version_groups(paths)) {
    // The limit is the group's own size, so no member is left out.
    text += fmt::format("  {}: {} (use doc_diff to compare)\n", name,
                        list_of(members, members.size(), name_of));
  }
  // No groups, no heading.
  return text.empty() ? text : "Version groups:\n" + text;
}

}  // namespace

std::string render_overview(const Profiles& profiles) {
  auto text = fmt::format("{} documents in workspace:\n\n", profiles.size());
  std::vector<std::string> paths;
  for (const auto& [path, profile] : profiles) {
    text += entry_text(profile);
    paths.push_back(path);
  }
  return text + version_groups_text(paths);
}

}  // namespace velmar_desktop::search::profile
