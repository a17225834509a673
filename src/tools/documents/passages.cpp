/*
 * Cuts a document into passages and ranks passages against a query by word matching. Before
 * chunking, the node tree is rebuilt so that long tables become several smaller ones and empty
 * sections keep their heading as text. Ranking works on lowercased copies, scores each query term
 * over all passages, and returns indexes into the caller's span rather than the passages
 * themselves.
 */
#include "tools/documents/passages.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/regex.h"
#include "base/text.h"
#include "docproc/chunk/structural.h"
#include "docproc/chunk/tokenizer.h"

namespace velmar_desktop::tools::documents {
namespace {

using namespace docproc::model;
using docproc::chunk::Chunk;

/// How soon a repeated word stops counting, and how much a passage's length counts against it.
constexpr double SATURATION = 1.2;
constexpr double LENGTH_WEIGHT = 0.75;

void split_table(const Table& table, std::uint64_t max_tokens, std::vector<DocNode>& out) {
  Table piece{table.headers, {}, table.caption};
  docproc::chunk::tokenizer::TokenCounter size;
  for (const auto& row : table.rows) {
    // The size is tested before a row is added, so a row is never split and a piece may pass the
    // limit by its last row. Headers and caption are not counted.
    if (size.tokens() >= max_tokens) {
      // Emits the full piece and leaves a fresh one with the same headers and caption; the counter
      // has to restart with it.
      out.emplace_back(std::exchange(piece, {table.headers, {}, table.caption}));
      size = {};
    }
    for (const auto& value : row) size.add(value.to_string()).add(" | ");
    piece.rows.push_back(row);
  }
  // Also emits a table that has no rows, so its headers are not lost.
  out.emplace_back(std::move(piece));
}

std::vector<DocNode> prepare(Nodes nodes, std::uint64_t max_tokens) {
  std::vector<DocNode> out;
  for (const auto& node : nodes) {
    // Builds a new tree and leaves the input as it was. Page breaks are dropped; other kinds of
    // node are copied unchanged.
    node.match([&](const Table& table) { split_table(table, max_tokens, out); },
               [&](const Sheet& sheet) {
                 out.emplace_back(Sheet{sheet.name, prepare(sheet.children, max_tokens)});
               },
               [&](const Section& section) {
                 auto children = prepare(section.children, max_tokens);
                 // A bare heading gives no chunk, and in a PDF any short line may be taken for one.
                 if (children.empty()) children.emplace_back(Paragraph{section.heading});
                 out.emplace_back(Section{section.heading, section.level, std::move(children)});
               },
               [](const PageBreak&) {}, [&](const auto&) { out.push_back(node); });
  }
  return out;
}

bool is_stop_word(std::string_view word) {
  return base::is_one_of(
      word, {"a",    "about", "an",   "and",  "are", "at",    "by",  "do",  "does",  "for",
             "how",  "in",    "is",   "it",   "of",  "on",    "or",  "s",   "the",   "this",
             "that", "to",    "what", "when", "was", "where", "who", "why", "which", "with"});
}

std::set<std::string> terms_of(std::string_view query) {
  // Keeps a number with its separators as one term: "1,200.50" is not searched as three.
  static const base::Regex WORD(R"(\w+(?:[.,]\d+)*)");
  std::set<std::string> terms;
  for (const auto& word : WORD.find_all(query)) terms.insert(base::to_lower(word.text()));
  // A query made wholly of stop words, such as "what is it", keeps them, since otherwise no term
  // would be left.
  if (!std::ranges::all_of(terms, is_stop_word)) std::erase_if(terms, is_stop_word);
  return terms;
}

bool is_ascii_word_char(char c) {
  return base::is_ascii_alpha(c) || base::is_ascii_digit(c);
}

/// A term counts at the start of a word, so that "pay" finds "payment" and "art" not "party".
double count_occurrences(std::string_view text, std::string_view term) {
  double count = 0;
  // The term must not be empty, or the search would not advance; WORD matches at least one
  // character.
  for (auto at = text.find(term); at != text.npos; at = text.find(term, at + term.size())) {
    // The test for a word start applies between ASCII letters and digits. A term that begins with
    // another character counts wherever it is found.
    if (at == 0 || !is_ascii_word_char(term.front()) || !is_ascii_word_char(text[at - 1])) ++count;
  }
  return count;
}

}  // namespace

std::vector<Chunk> passages_of(const ParsedDocument& document, std::uint64_t max_tokens) {
  return docproc::chunk::structural::chunk(
      {document.source, document.meta, prepare(document.nodes, max_tokens)},
      docproc::chunk::strategy::Structural{max_tokens});
}

std::vector<RankedPassage> rank_passages(std::span<const Chunk> passages, std::string_view query,
                                         std::size_t limit) {
  const auto total = static_cast<double>(passages.size());
  std::vector<std::string> texts;
  std::vector<RankedPassage> ranked;
  double mean_size = 0;
  for (const auto& passage : passages) {
    // Must run before the text is added, while `texts.size()` is still this passage's index.
    ranked.push_back({texts.size(), 0});
    texts.push_back(base::to_lower(passage.text));
    mean_size += static_cast<double>(texts.back().size()) / total;
  }

  std::vector<double> counts(texts.size());
  for (const auto& term : terms_of(query)) {
    std::ranges::transform(texts, counts.begin(),
                           [&](const auto& text) { return count_occurrences(text, term); });
    const auto without = static_cast<double>(std::ranges::count(counts, 0.0));
    // Positive even for a term that each passage holds, so any match gives a score above zero. Of
    // 10 passages, a term in one weighs log(1 + 9.5 / 1.5), about 1.99; a term in all of them
    // about 0.05.
    const double rarity = std::log(1 + (without + 0.5) / (total - without + 0.5));
    for (auto& [index, score] : ranked) {
      // 1 for a passage of mean size and 1.75 for one twice as long. At mean size one occurrence
      // adds the rarity once, and two add 2 * 2.2 / 3.2 = 1.375 times, not double.
      const double length =
          1 - LENGTH_WEIGHT + LENGTH_WEIGHT * static_cast<double>(texts[index].size()) / mean_size;
      score += rarity * counts[index] * (SATURATION + 1) / (counts[index] + SATURATION * length);
    }
  }

  // Written as a negation so that it also drops NaN, which arises when all texts are empty and the
  // mean size is 0.
  std::erase_if(ranked, [](const RankedPassage& passage) { return !(passage.score > 0); });
  // Stable, so passages with equal scores stay in their given order.
  std::ranges::stable_sort(ranked, std::greater(), &RankedPassage::score);
  ranked.resize(std::min(ranked.size(), limit));
  return ranked;
}

}  // namespace velmar_desktop::tools::documents
