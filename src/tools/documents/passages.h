#pragma once

/// Finding the passages of documents that answer a query, by its words.

#include "docproc/chunk/chunk.h"

namespace velmar_desktop::tools::documents {

/// The document in chunks of about `max_tokens`. A long table is cut between rows, and each piece
/// repeats its headers.
std::vector<docproc::chunk::Chunk> passages_of(const docproc::model::ParsedDocument& document,
                                               std::uint64_t max_tokens);

struct RankedPassage {
  std::size_t index;
  double score;
};

/// At most `limit` of the passages that hold a word of the query, the best first. Rare words weigh
/// more than common ones (BM25).
std::vector<RankedPassage> rank_passages(std::span<const docproc::chunk::Chunk> passages,
                                         std::string_view query, std::size_t limit);

}  // namespace velmar_desktop::tools::documents
