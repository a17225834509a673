/*
 * Condenses a parsed document into a profile. The document is classified and rendered to plain
 * text once, and the token count, entities and key terms all come from that text. A recursive walk
 * over the nodes then adds the section summaries and counts the tables. The number of sections is
 * taken last, as it is the length of the list that the walk fills.
 */
#include "docproc/extract/profile.h"

#include <algorithm>

#include "base/text.h"
#include "docproc/chunk/tokenizer.h"
#include "docproc/extract/classify.h"
#include "docproc/extract/entity.h"
#include "docproc/extract/key_terms.h"
#include "docproc/render.h"

namespace docproc::extract::profile {
namespace {

using namespace model;

// Limits only the search for entities, in characters rather than bytes. Tokens and key terms are
// taken from the whole text.
constexpr std::size_t ENTITY_SCAN_CHARS = 5000;
constexpr std::size_t MAX_ENTITIES = 50;
constexpr std::size_t MAX_KEY_TERMS = 10;

SectionSummary summarize(const Section& section) {
  SectionSummary summary{.heading = section.heading, .level = section.level};
  chunk::tokenizer::TokenCounter own_text;
  for (const auto& child : section.children) {
    // The space after each piece keeps neighbouring words apart in the count. Subsections fall to
    // the last case: they get a summary of their own, so their text is not counted here. Only a
    // table directly in the section sets `has_tables`.
    child.match([&](const Paragraph& paragraph) { own_text.add(paragraph.text).add(" "); },
                [&](const List& list) {
                  for (const auto& item : list.items) own_text.add(item.text).add(" ");
                },
                [&](const Table&) { summary.has_tables = true; }, [](const auto&) {});
  }
  summary.token_count = own_text.tokens();
  summary.entity_types = entity_kind_names(section);
  std::ranges::sort(summary.entity_types);
  return summary;
}

SheetProfile summarize(const Sheet& sheet) {
  SheetProfile summary{sheet.name};
  for (const auto& child : sheet.children) {
    if (const auto* table = child.as<Table>()) {
      // Each table replaces the summary, so a sheet with several shows the size and headers of the
      // last. A sheet without a table keeps just its name.
      summary = {sheet.name, table->rows.size(), table->headers.size(), table->headers};
    }
  }
  return summary;
}

std::optional<std::vector<SheetProfile>> top_level_sheets(Nodes nodes) {
  std::vector<SheetProfile> sheets;
  for (const auto& node : nodes) {
    if (const auto* sheet = node.as<Sheet>()) sheets.push_back(summarize(*sheet));
  }
  // No sheets at the top level gives no list at all rather than an empty one.
  if (sheets.empty()) return std::nullopt;
  return sheets;
}

std::vector<ProfileEntity> first_entities(std::string_view text) {
  std::vector<ProfileEntity> entities;
  for (auto& found : entity::extract_entities(base::cut_chars(text, ENTITY_SCAN_CHARS))) {
    // The entities come sorted by start, so stopping here keeps the earliest ones in the text.
    if (entities.size() == MAX_ENTITIES) break;
    entities.push_back({std::string(name(found.kind)), std::move(found.text)});
  }
  return entities;
}

/// Both in one walk, since a long document does not stay in the cache between two.
void add_sections_and_tables(Nodes nodes, DocProfile& profile) {
  for (const auto& node : nodes) {
    // A section is added before the walk goes into its children, so the list is in document order
    // with parents ahead of their subsections.
    if (const auto* section = node.as<Section>()) profile.sections.push_back(summarize(*section));
    if (node.as<Table>()) ++profile.total_tables;
    add_sections_and_tables(node.children(), profile);
  }
}

}  // namespace

DocProfile generate_profile(const ParsedDocument& document, std::string_view path,
                            std::uint64_t size_bytes, std::int64_t modified_at) {
  // Not const, because its strings are moved into the profile below.
  auto kind = classify::classify(document);
  const auto text = render::to_plain_text(document);
  DocProfile profile{
      .path = std::string(path),
      .format = base::to_ascii_lower(name(document.source.format)),
      .size_bytes = size_bytes,
      .modified_at = modified_at,
      .doc_type = std::move(kind.doc_type),
      .doc_subtype = std::move(kind.doc_subtype),
      .language = std::move(kind.language),
      .confidence = kind.confidence,
      .total_pages = document.meta.page_count.value_or(0),
      .total_tokens = chunk::tokenizer::count_tokens(text),
      .entities = first_entities(text),
      .key_terms = key_terms(text, MAX_KEY_TERMS),
      .sheets = top_level_sheets(document.nodes),
  };
  add_sections_and_tables(document.nodes, profile);
  profile.total_sections = profile.sections.size();
  return profile;
}

}  // namespace docproc::extract::profile
