/*
 * Answers a query with the parts of a document that bear on it. execute counts tokens first: a
 * small document comes back whole, with the matching parts in front if it is long, and a large one
 * as its matching parts, or as an outline when nothing matches. relevant_parts tries headings,
 * then the workspace's index, then keywords. Each search returns an empty string when it finds
 * nothing, and the callers rely on that to move on.
 */
#include "tools/documents/doc_smart_read.h"

#include "base/regex.h"
#include "base/text.h"
#include "docproc/chunk/tokenizer.h"
#include "docproc/render.h"
#include "search/engine.h"
#include "tools/documents/common.h"
#include "tools/documents/passages.h"

namespace velmar_desktop::tools::doc_smart_read {
namespace {

using namespace docproc::model;
using docproc::render::to_markdown;

constexpr std::uint64_t MAX_SMALL_TOKENS = 5000;
// Larger than MAX_SMALL_TOKENS because that limit is measured on plain text, while this budget is
// spent on Markdown with entities, which can take more.
constexpr std::uint64_t WHOLE_TOKEN_BUDGET = 30'000;
/// As much of a result as the model is shown.
constexpr std::size_t VISIBLE_BYTES = 4000;
constexpr std::uint64_t PASSAGE_TOKENS = 120;
constexpr std::size_t MAX_PASSAGES = 8;
constexpr std::uint64_t MAX_INDEXED_PASSAGES = 5;

void collect_sections(Nodes nodes, const base::Regex& name, std::vector<DocNode>& found) {
  for (const auto& node : nodes) {
    const auto* section = node.as<Section>();
    const auto* sheet = node.as<Sheet>();
    // A node without children has nothing to show under its name, so it is passed over even if the
    // name would match. The lines below rely on this test: a node that gets past it and is not a
    // section is read as a sheet.
    if (node.children().empty()) continue;
    if (name.is_match(section != nullptr ? section->heading : sheet->name)) {
      // A match takes the node with all that is under it and goes no deeper, so a matching
      // subsection does not appear twice.
      found.push_back(node);
    } else {
      collect_sections(node.children(), name, found);
    }
  }
}

/// The sections and sheets, at any depth, whose heading holds the query.
std::string matching_sections(const ParsedDocument& document, std::string_view query) {
  // The query must not follow a letter or digit, but it may begin a longer word: "art" finds
  // "Article 5" and not "Part 5". Escaping makes signs in the query literal.
  const auto name = base::Regex::create(R"((?<![A-Za-z0-9]))" + base::Regex::escape(query),
                                        base::Regex::Case::Ignore);
  ParsedDocument found;
  // A pattern that cannot be built counts as no match, which leaves the other searches to answer.
  if (name) collect_sections(document.nodes, *name, found.nodes);
  if (found.nodes.empty()) return "";
  return fmt::format("[Sections matching '{}']\n\n{}", query,
                     to_markdown(found, {.include_entities = true}));
}

std::string matching_passages(const ParsedDocument& document, std::string_view query) {
  const auto passages = documents::passages_of(document, PASSAGE_TOKENS);
  std::vector<std::string_view> texts;
  for (const auto& ranked : documents::rank_passages(passages, query, MAX_PASSAGES)) {
    // The views point into passages, so passages must outlive the join below.
    texts.push_back(base::trim(passages[ranked.index].text));
  }
  if (texts.empty()) return "";
  return fmt::format("[Passages matching '{}', best first]\n\n{}\n", query,
                     base::join(texts, "\n\n---\n\n"));
}

/// Empty when the workspace's index does not hold the document as it is now.
std::string indexed_passages(const fs::path& path, std::string_view query,
                             const ToolContext& context) {
  auto* engine = context.search_engine.get();
  if (engine == nullptr || !engine->has_current_chunks(path)) return "";
  const auto hits = engine->search_chunks(query, MAX_INDEXED_PASSAGES, path, context.cancel_token);
  // A failed search is treated like an empty one: the caller goes on with keywords, and the read
  // does not fail.
  if (!hits || hits->empty()) return "";
  std::vector<std::string_view> texts;
  for (const auto& hit : *hits) texts.push_back(base::trim(hit.content));
  return fmt::format("[Passages closest in meaning to '{}', best first]\n\n{}\n", query,
                     base::join(texts, "\n\n---\n\n"));
}

/// Empty when nothing matches.
std::string relevant_parts(const ParsedDocument& document, const fs::path& path,
                           std::string_view query, const ToolContext& context) {
  // A matching heading settles the answer, and the passages are not searched.
  if (auto sections = matching_sections(document, query); !sections.empty()) return sections;
  auto by_meaning = indexed_passages(path, query, context);
  if (!by_meaning.empty() && base::lower_extension(path) == "docx") return by_meaning;
  // The index holds only the beginning of a long PDF or sheet, so it must not hide the rest.
  const auto by_keyword = matching_passages(document, query);
  // Keyword passages lead and those from the index follow. The line break goes in only when both
  // are present.
  return by_keyword + (by_keyword.empty() || by_meaning.empty() ? "" : "\n") + by_meaning;
}

std::string read_small(const ParsedDocument& document, const fs::path& path, std::string_view query,
                       const ToolContext& context) {
  auto whole = to_markdown(document, {.max_tokens = WHOLE_TOKEN_BUDGET, .include_entities = true});
  if (base::is_blank(whole)) return "The document has no text. Read a scan without a query.";
  // A text longer than VISIBLE_BYTES would have its later part out of sight, so the matching parts
  // are put before it. At 4000 bytes or fewer there is nothing to bring forward, and the search is
  // skipped.
  const auto first =
      whole.size() > VISIBLE_BYTES ? relevant_parts(document, path, query, context) : "";
  return first.empty() ? whole : fmt::format("{}\n[The whole document]\n\n{}", first, whole);
}

}  // namespace

ToolResult DocSmartRead::execute(const Json& input, const ToolContext& context) {
  const auto path = TRY(existing_path(input, context));
  // Put on one line because the query is quoted inside the bracketed titles of the answer.
  const auto query = documents::one_line(TRY(required_string(input, "query")));
  const auto document =
      TRY(with_context(documents::read_whole(path, context), "doc_smart_read error"));
  const auto tokens =
      docproc::chunk::tokenizer::count_tokens(docproc::render::to_plain_text(*document));
  if (tokens <= MAX_SMALL_TOKENS)
    return documents::answer(read_small(*document, path, query, context));

  // The whole text is not sent from here on, so an empty result needs another answer.
  if (const auto parts = relevant_parts(*document, path, query, context); !parts.empty()) {
    return documents::answer(parts);
  }
  // A miss is still an answer and not a failure: the outline gives the names with which a next
  // call can ask for a part.
  return documents::answer(fmt::format(
      "[Nothing matches '{}' in this document of ~{} tokens. Its outline follows; use sections to "
      "read a part.]\n\n{}",
      query, tokens, documents::outline_of(*document)));
}

}  // namespace velmar_desktop::tools::doc_smart_read
