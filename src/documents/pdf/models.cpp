/*
 * Fills in reading options: a preset capped at 50 pages, and overrides from a tool's JSON input,
 * where an option that is absent or unusable keeps the value already held.
 */
#include "documents/pdf/models.h"

#include "base/json.h"
#include "base/text.h"

namespace velmar_desktop::tools::pdf::models {

PdfReadConfig PdfReadConfig::quick() {
  constexpr std::uint64_t QUICK_MAX_PAGES = 50;
  return {.max_pages = QUICK_MAX_PAGES};
}

void PdfReadConfig::apply_overrides(const Json& input) {
  if (const auto* limit = base::find_member(input, "max_pages")) {
    // An explicit null is let through to clear the limit; any other value that gives no number
    // leaves it alone.
    if (limit->is_null() || base::as_u64(*limit)) max_pages = base::as_u64(*limit);
  }
  page_markers = base::get_bool(input, "page_markers").value_or(page_markers);
  detect_headings = base::get_bool(input, "detect_headings").value_or(detect_headings);
  summarize = base::get_bool(input, "summarize").value_or(summarize);
  if (auto name = base::string_or(input, "mode");
      base::is_one_of(name, {"text", "full", "tables"})) {
    mode = std::move(name);
  }
  if (auto text = base::string_or(input, "query"); !base::is_blank(text)) query = std::move(text);
}

}  // namespace velmar_desktop::tools::pdf::models
