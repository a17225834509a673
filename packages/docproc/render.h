#pragma once

/// A document as text again. Both forms end in exactly one line feed.

#include <cstdint>
#include <string>

#include "docproc/model.h"

namespace docproc::render {

struct RenderOptions {
  /// 0 for no budget. It is tested between top-level nodes, so the output may exceed it.
  std::uint64_t max_tokens = 0;
  bool include_entities = false;
  /// The lines at the top, and blocks of keys and values.
  bool include_metadata = false;
  /// Comma-separated lines in place of pipe tables.
  bool compact_tables = false;
};

/// For the language model. Nothing is escaped.
std::string to_markdown(const model::ParsedDocument& document, const RenderOptions& options = {});

/// For searching and comparing.
std::string to_plain_text(const model::ParsedDocument& document);

/// Appends the header line of a pipe table and the rule below it; nothing without headers.
void append_pipe_header(std::string& out, std::span<const std::string> headers);
void append_pipe_row(std::string& out, std::span<const model::CellValue> cells);

}  // namespace docproc::render
