/*
 * Builds a graph whose nodes are documents and whose edges say how two of them are related.
 * build_reference_graph first reads the text, features and entities of each document into Facts,
 * so that this work is done once per document and not once per pair. It then passes each pair to
 * the link functions, which append to one list of edges. Edges refer to documents by their
 * position in the input.
 */
#include "docproc/research/references.h"

#include <array>

#include <fmt/core.h>

#include "base/number.h"
#include "base/text.h"
#include "docproc/compare/similarity.h"
#include "docproc/render.h"

namespace docproc::research::references {
namespace {

using namespace model;
using Edges = std::vector<RefEdge>;

constexpr std::size_t MIN_SHARED_VALUES = 2;
constexpr std::size_t MAX_SHOWN_VALUES = 5;
constexpr double VERSION_THRESHOLD = 0.8;

/// What is read once from a document, for all the pairs that it is part of.
struct Facts {
  Facts(std::size_t position, const ParsedDocument& document)
      : index(position), text(render::to_plain_text(document)), features(document) {
    // These point into the document itself, so they stay valid when the vector of facts grows, but
    // the documents must outlive the facts.
    for_each_entity(document.nodes, [&](const Entity& entity) { entities.push_back(&entity); });
  }

  std::size_t index;
  std::string text;
  compare::similarity::Features features;
  std::vector<const Entity*> entities;
};

// Works in one direction: an identifier referred to in `from` has to occur somewhere in the plain
// text of `to`. Each reference entity gives its own edge, so repeated references repeat the edge.
void link_references(const Facts& from, const Facts& to, Edges& edges) {
  for (const auto* entity : from.entities) {
    if (entity->kind != EntityKind::Reference || !to.text.contains(entity->ref_id)) continue;
    edges.push_back({fmt::format("Reference '{}' found in both documents", entity->ref_id),
                     from.index, to.index, RefRelation::ExplicitReference});
  }
}

void link_shared_values(const Facts& from, const Facts& to, Edges& edges) {
  std::vector<std::string_view> shown;
  for (const auto* entity : from.entities) {
    // Five values are enough evidence, so the search stops there and the edge does not tell how
    // many more are shared.
    if (shown.size() == MAX_SHOWN_VALUES) break;
    if (to.features.entities.contains(entity->text)) shown.push_back(entity->text);
  }
  if (shown.size() < MIN_SHARED_VALUES) return;
  edges.push_back({"Shared entities: " + base::join(shown, ", "), from.index, to.index,
                   RefRelation::SharedEntities});
}

void link_versions(const Facts& from, const Facts& to, Edges& edges) {
  // Two scans without text are alike in nothing that is known.
  if (base::is_blank(from.text) || base::is_blank(to.text)) return;
  const double score = compare::similarity::similarity(from.features, to.features);
  // A score of exactly 0.8 gives no edge. One of 0.8537 does, and is shown as 85.4%.
  if (score <= VERSION_THRESHOLD) return;
  edges.push_back({fmt::format("Similarity: {}%", base::format_fixed(score * 100, 1)), from.index,
                   to.index, RefRelation::Version});
}

}  // namespace

std::string_view name(RefRelation relation) {
  // Indexed by the enum's value, so the names must keep the order of RefRelation.
  constexpr std::array NAMES{"ExplicitReference", "SharedEntities", "Version", "Dependency"};
  return NAMES[std::to_underlying(relation)];
}

ReferenceGraph build_reference_graph(std::span<const LabelledDocument> documents) {
  ReferenceGraph graph;
  std::vector<Facts> facts;
  for (const auto& [label, document] : documents) {
    graph.nodes.push_back({label, document->meta.title});
    // The size before the insertion is the position of the new entry, which keeps `index` equal to
    // the position in both `facts` and the graph's nodes.
    facts.emplace_back(facts.size(), *document);
  }
  for (const auto& first : facts) {
    // Takes each pair once. For the last document the subspan starts at the end and is empty.
    for (const auto& second : std::span(facts).subspan(first.index + 1)) {
      link_references(first, second, graph.edges);
      // References have a direction, so they are looked for both ways; the other two links are
      // made once for a pair, from the earlier document to the later.
      link_references(second, first, graph.edges);
      link_shared_values(first, second, graph.edges);
      link_versions(first, second, graph.edges);
    }
  }
  return graph;
}

}  // namespace docproc::research::references
