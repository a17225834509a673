/*
 * Profiles one document without giving back its text: size figures, guessed type and language,
 * sample entities and the outline. The path is resolved first and the document read whole; a
 * failure of either step returns early through TRY. The plain-text rendering is made once and
 * shared by the token estimate and the entity search, while classification and outline take the
 * parsed document itself.
 */
#include "tools/documents/doc_structure.h"

#include <set>

#include "base/number.h"
#include "base/text.h"
#include "docproc/chunk/tokenizer.h"
#include "docproc/extract/classify.h"
#include "docproc/extract/entity.h"
#include "docproc/render.h"
#include "tools/documents/common.h"

namespace velmar_desktop::tools::doc_structure {
namespace {

using namespace docproc::model;

constexpr std::size_t MAX_LISTED_VALUES = 5;

std::string describe_size(const ParsedDocument& document, std::string_view text) {
  std::string out;
  if (document.meta.title) out += fmt::format("Title: {}\n", *document.meta.title);
  if (document.meta.page_count) out += fmt::format("Pages: {}\n", *document.meta.page_count);
  return out + fmt::format("Words: {}\nEst. tokens: ~{}\n\n", document.meta.word_count,
                           docproc::chunk::tokenizer::count_tokens(text));
}

std::string describe_class(const ParsedDocument& document) {
  const auto kind = docproc::extract::classify::classify(document);
  auto out = fmt::format("### Document Classification\nType: {} (confidence: {}%)\n", kind.doc_type,
                         base::format_fixed(kind.confidence * 100, 0));
  if (kind.language) out += fmt::format("Language: {}\n", *kind.language);
  return out + '\n';
}

/// The number of distinct values of one kind, and the first of them.
std::string describe_values(std::span<const Entity> entities, EntityKind kind,
                            std::string_view label) {
  // These views point into the texts of `entities`, which must stay in place while the set lives.
  // Texts are compared exactly as extracted, before one_line, so two spellings of a date count as
  // two values.
  std::set<std::string_view> seen;
  std::vector<std::string> first;
  for (const auto& entity : entities) {
    // The insertion must come before the size test, so that values are still counted once the list
    // is full: seven different dates give "Dates (7): ", five of them and "; ...".
    if (entity.kind == kind && seen.insert(entity.text).second &&
        first.size() < MAX_LISTED_VALUES) {
      first.push_back(documents::one_line(entity.text));
    }
  }
  // A kind without values adds no line; when this holds for all three kinds, the "### Entities"
  // heading is left out too.
  if (seen.empty()) return "";
  return fmt::format("{} ({}): {}{}\n", label, seen.size(), base::join(first, "; "),
                     seen.size() > first.size() ? "; ..." : "");
}

/// Read from the text, as headings and tables carry no entities of their own.
std::string describe_entities(std::string_view text) {
  std::vector<Entity> entities;
  // Each line is searched by itself, so a value broken over two lines is not found as one.
  for (const auto line : base::lines(text)) {
    std::ranges::move(docproc::extract::entity::extract_entities(line),
                      std::back_inserter(entities));
  }
  const auto lists = describe_values(entities, EntityKind::Date, "Dates") +
                     describe_values(entities, EntityKind::Money, "Amounts") +
                     describe_values(entities, EntityKind::Percentage, "Percentages");
  return lists.empty() ? "" : fmt::format("### Entities\n{}\n", lists);
}

}  // namespace

ToolResult DocStructure::execute(const Json& input, const ToolContext& context) {
  const auto path = TRY(existing_path(input, context));
  const auto document =
      TRY(with_context(documents::read_whole(path, context), "doc_structure error"));
  const auto text = docproc::render::to_plain_text(*document);
  return documents::answer(fmt::format("## Document Structure: {}\n\n{}{}{}### Outline\n\n{}",
                                       base::path_text(path.filename()),
                                       describe_size(*document, text), describe_class(*document),
                                       describe_entities(text), documents::outline_of(*document)));
}

}  // namespace velmar_desktop::tools::doc_structure
