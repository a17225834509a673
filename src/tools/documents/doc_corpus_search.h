#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_corpus_search {

/// The passages of the documents at "paths" that best match the words of "query".
struct DocCorpusSearch {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::doc_corpus_search
