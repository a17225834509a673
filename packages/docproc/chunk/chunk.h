#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docproc/model.h"

namespace docproc::chunk {

namespace strategy {
/// The paragraphs of one section, packed up to the limit. No paragraph or table is ever split.
struct Structural {
  std::uint64_t max_tokens;
};
/// Whole sentences of the plain text; up to `overlap` tokens are repeated in the next chunk.
struct SentenceWindow {
  std::uint64_t max_tokens;
  std::uint64_t overlap;
};
/// One chunk for each paragraph, table and list.
struct PerBlock {};
/// `Structural` with 512 tokens.
struct Default {};
}  // namespace strategy

using ChunkStrategy =
    OneOf<strategy::Structural, strategy::SentenceWindow, strategy::PerBlock, strategy::Default>;

struct ChunkContext {
  /// Outermost first; empty for sentence windows.
  std::vector<std::string> heading_path;
};

/// A piece of a document for retrieval.
struct Chunk {
  ChunkContext context;
  /// Below a heading, it begins with a line such as "[Terms > Payment]".
  std::string text;
  std::vector<model::Entity> entities;
  /// Without that line.
  std::uint64_t token_count = 0;
};

}  // namespace docproc::chunk
