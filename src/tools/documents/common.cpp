/*
 * Reads documents for the tools and shapes their text answers. read_corpus validates and fully
 * parses each path in the input, and gathers failures as text instead of stopping at the first.
 * The tools put that text into their reports, which answer then cuts to the common limit.
 */
#include "tools/documents/common.h"

#include "base/text.h"
#include "docproc/extract/project.h"
#include "docproc/render.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools::documents {
namespace {

Result<docproc_bridge::SharedDocument> read_named(std::string_view path,
                                                  const ToolContext& context) {
  // The path that passed validation is the one read, not the text the model wrote.
  const auto resolved = TRY(validate_path(path, context.workspace));
  return read_whole(resolved.path, context);
}

}  // namespace

Result<docproc_bridge::SharedDocument> read_whole(const fs::path& path,
                                                  const ToolContext& context) {
  return docproc_bridge::parse_document(path, *context.doc_cache, context.cancel_token,
                                        docproc_bridge::Extent::Whole);
}

Result<Corpus> read_corpus(const Json& input, const ToolContext& context) {
  if (!base::member(input, "paths").is_array()) return fail("Missing required parameter: paths");
  const auto paths = base::get_strings(input, "paths");
  if (paths.empty()) return fail("Provide at least one document path");

  Corpus corpus;
  std::string failures;
  for (const auto& path : paths) {
    // Looked at before each document, so a cancelled call starts no further parse and gives up
    // what it has read.
    if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED);
    if (auto document = read_named(path, context)) {
      corpus.documents.push_back({path, std::move(*document)});
    } else {
      failures += fmt::format("\n- {}: {}", path, document.error());
    }
  }
  // One readable document is enough. If one of three paths fails, two documents come back and the
  // warnings name the third, ending in a blank line so that they can stand before other text.
  if (corpus.documents.empty()) return fail("None of the documents could be read:{}", failures);
  if (!failures.empty()) corpus.warnings = fmt::format("Not read:{}\n\n", failures);
  return corpus;
}

std::string truncation_note(std::size_t total_bytes) {
  return fmt::format("\n[truncated: {} chars total]", total_bytes);
}

ToolResult answer(std::string_view text) {
  // The note gives the size before the cut, which tells the reader how much there was.
  return ToolResult::success(base::shorten(text, MAX_ANSWER_BYTES, truncation_note(text.size())));
}

std::string outline_of(const docproc::model::ParsedDocument& document) {
  using namespace docproc::extract::project;
  const auto outline = docproc::render::to_markdown(project(document, projection::Structure{}));
  return base::is_blank(outline) ? "(no headings)\n" : outline;
}

std::string one_line(std::string_view text) {
  return base::join(base::split_whitespace(text), " ");
}

}  // namespace velmar_desktop::tools::documents
