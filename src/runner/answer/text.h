#pragma once

/// Reading a final answer for the files that it holds, or that it is.

#include <string>
#include <string_view>
#include <vector>

namespace velmar_desktop::agent::runner {

/// `<file path="..." format="...">content</file>`
struct ParsedFileBlock {
  std::string to_text() const;

  std::string path;
  std::string format;
  std::string content;
};

struct ParsedOutput {
  /// The answer without its file blocks.
  std::string text;
  std::vector<ParsedFileBlock> files;
};

ParsedOutput parse_structured_output(std::string_view answer);

/// What stays in the conversation of an answer whose files are on disk.
std::string build_compact_context(const ParsedOutput& answer);

/// Long, structured, and not closing with a question.
bool reads_like_a_document(std::string_view answer);

/// "q3-sales-20250305.md" for "Q3 sales!".
std::string generate_output_filename(std::string_view message);

}  // namespace velmar_desktop::agent::runner
