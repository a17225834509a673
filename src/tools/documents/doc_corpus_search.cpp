/*
 * Searches several documents at once: each is cut into passages, all passages are ranked together,
 * and the best are listed with score and source. Documents that could not be read are named in the
 * answer and do not stop the search.
 */
#include "tools/documents/doc_corpus_search.h"

#include "base/number.h"
#include "base/text.h"
#include "tools/documents/common.h"
#include "tools/documents/passages.h"

namespace velmar_desktop::tools::doc_corpus_search {
namespace {

constexpr std::uint64_t DEFAULT_RESULTS = 5;
constexpr std::uint64_t PASSAGE_TOKENS = 1500;

}  // namespace

ToolResult DocCorpusSearch::execute(const Json& input, const ToolContext& context) {
  // read_corpus makes the same check, but only after the query is read. Here it lets missing paths
  // be reported first.
  if (!base::member(input, "paths").is_array()) return fail("Missing required parameter: paths");
  const auto query = TRY(required_string(input, "query"));
  const auto corpus = TRY(documents::read_corpus(input, context));

  std::vector<docproc::chunk::Chunk> passages;
  std::vector<std::string_view> sources;
  for (const auto& [label, document] : corpus.documents) {
    std::ranges::move(documents::passages_of(*document, PASSAGE_TOKENS),
                      std::back_inserter(passages));
    // Keeps sources in step with passages, as resize fills only the new places. With 3 passages
    // from the first document and 2 from the second, places 0 to 2 hold the first label, 3 and 4
    // the second. The labels are views into corpus, which outlives them.
    sources.resize(passages.size(), label);
  }
  const auto ranked = documents::rank_passages(
      passages, query, base::get_u64(input, "top_k").value_or(DEFAULT_RESULTS));
  // Finding nothing is a success with its own text, not a failure.
  if (ranked.empty()) {
    return documents::answer(
        base::trim_end(fmt::format("No results for '{}' across {} documents.\n\n{}", query,
                                   corpus.documents.size(), corpus.warnings)));
  }

  std::vector<std::string> results;
  results.reserve(ranked.size());
  for (const auto& [index, score] : ranked) {
    results.push_back(fmt::format("### Result {} (score: {}, {} tokens)\nSource: {}\n\n{}\n",
                                  results.size() + 1, base::format_fixed(score, 2),
                                  passages[index].token_count, sources[index],
                                  base::trim_end(passages[index].text)));
  }
  return documents::answer(fmt::format(
      "## Corpus Search: '{}' ({} results across {} documents)\n\n{}{}", query, results.size(),
      corpus.documents.size(), corpus.warnings, base::join(results, "\n---\n\n")));
}

}  // namespace velmar_desktop::tools::doc_corpus_search
