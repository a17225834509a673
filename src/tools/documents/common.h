#pragma once

/// What the tools that read documents share.

#include "documents/bridge/parse_document.h"
#include "tools/input.h"

namespace velmar_desktop::tools::documents {

/// About 30,000 tokens.
inline constexpr std::size_t MAX_ANSWER_BYTES = 120'000;

/// All of the document: an answer drawn from its first pages would pass for a complete one.
Result<docproc_bridge::SharedDocument> read_whole(const fs::path& path, const ToolContext& context);

struct Corpus {
  /// Labelled by their paths as the model wrote them.
  std::vector<docproc::model::LabelledDocument> documents;
  /// A paragraph that names the paths that were refused or did not read; empty without any.
  std::string warnings;
};

/// The documents that the input's "paths" name. Fails when none of them can be read.
Result<Corpus> read_corpus(const Json& input, const ToolContext& context);

std::string truncation_note(std::size_t total_bytes);
/// A success with `text`, cut when it is too long for any reader.
ToolResult answer(std::string_view text);

/// The headings of the document and the sizes of its tables, as Markdown.
std::string outline_of(const docproc::model::ParsedDocument& document);

/// `text` with each run of white space as one blank.
std::string one_line(std::string_view text);

}  // namespace velmar_desktop::tools::documents
