#pragma once

#include "docproc/chunk/chunk.h"

namespace docproc::chunk::structural {

/// The document's chunks, in document order.
std::vector<Chunk> chunk(const model::ParsedDocument& document, const ChunkStrategy& strategy);

}  // namespace docproc::chunk::structural
