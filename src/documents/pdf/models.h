#pragma once

/// A PDF as it is read, and the options of reading it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace velmar_desktop::tools::pdf::models {

struct PdfPage {
  /// Trimmed. A scanned page has little or none.
  std::string text;
  /// From 1.
  std::uint64_t number = 0;
};

struct PdfDocument {
  std::vector<PdfPage> pages;
  std::uint64_t total_pages = 0;
  /// Whether the file has more pages than were read.
  bool truncated = false;
};

struct PdfReadConfig {
  static PdfReadConfig quick();
  static PdfReadConfig deep() { return {.page_markers = true}; }

  /// Takes the options that a tool's input names. A value that is not accepted changes nothing.
  void apply_overrides(const Json& input);
  bool operator==(const PdfReadConfig&) const = default;

  std::optional<std::uint64_t> max_pages;
  /// "text", or "full" and "tables", which both add the tables.
  std::string mode = "text";
  /// What the reader is looking for; it guides OCR and summaries.
  std::optional<std::string> query;
  bool page_markers = false;
  bool detect_headings = true;
  bool summarize = false;
};

}  // namespace velmar_desktop::tools::pdf::models
