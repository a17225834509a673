/*
 * Reduces each document to sets of word pairs, entity texts and headings, and scores two documents
 * by the weighted overlap of those sets. Walking the documents happens in `Features`; the
 * comparison itself only looks up set members.
 */
#include "docproc/compare/similarity.h"

#include <algorithm>

#include "base/text.h"
#include "docproc/render.h"

namespace docproc::compare::similarity {
namespace {

using namespace model;

// The three weights add up to 1, so the score stays between 0 and 1.
constexpr double TEXT_WEIGHT = 0.5;
constexpr double ENTITY_WEIGHT = 0.2;
constexpr double HEADING_WEIGHT = 0.3;

// Shared texts over distinct ones: {x, y} and {y, z} give 1 / 3. Two empty sets count as equal,
// which also avoids 0 / 0.
double jaccard(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b) {
  if (a.empty() && b.empty()) return 1;
  const auto shared = std::ranges::count_if(a, [&](const auto& text) { return b.contains(text); });
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

}  // namespace

Features::Features(const ParsedDocument& document) {
  const auto text = base::to_lower(render::to_plain_text(document));
  const auto words = base::split_whitespace(text);
  for (std::size_t i = 1; i < words.size(); ++i) {
    word_pairs.insert(base::join(std::span(words).subspan(i - 1, 2), " "));
  }
  if (words.size() == 1) only_word = words.front();

  for_each_entity(document.nodes, [&](const Entity& entity) { entities.insert(entity.text); });
  for_each_node<Section>(document.nodes, [&](const Section& section) {
    headings.insert(base::to_lower(base::trim(section.heading)));
  });
}

double similarity(const Features& a, const Features& b) {
  // One-word texts have no pairs, so "alpha" and "beta" would match fully without this check.
  const double text = a.only_word == b.only_word ? jaccard(a.word_pairs, b.word_pairs) : 0;
  // The order of the sum matters: callers compare the result with a strict threshold.
  return TEXT_WEIGHT * text + (ENTITY_WEIGHT * jaccard(a.entities, b.entities) +
                               HEADING_WEIGHT * jaccard(a.headings, b.headings));
}

double similarity(const ParsedDocument& a, const ParsedDocument& b) {
  return similarity(Features(a), Features(b));
}

}  // namespace docproc::compare::similarity
