#pragma once

#include <string_view>

#include "docproc/chunk/chunk.h"

namespace docproc::chunk {

/// Cuts `text` between sentences, as Unicode defines them (UAX #29).
std::vector<Chunk> chunk_sentences(std::string_view text, const strategy::SentenceWindow& limits);

}  // namespace docproc::chunk
