#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "docproc/model.h"

namespace docproc::research::references {

struct DocRef {
  std::string label;
  std::optional<std::string> title;
};

enum class RefRelation { ExplicitReference, SharedEntities, Version, Dependency };
/// "ExplicitReference" and so on.
std::string_view name(RefRelation relation);

struct RefEdge {
  std::string evidence;
  /// Indexes into the graph's nodes.
  std::size_t from = 0;
  std::size_t to = 0;
  RefRelation relation;
};

struct ReferenceGraph {
  std::vector<DocRef> nodes;
  std::vector<RefEdge> edges;
};

/// Links documents that name each other's identifiers, share values or are nearly the same.
ReferenceGraph build_reference_graph(std::span<const model::LabelledDocument> documents);

}  // namespace docproc::research::references
