/*
 * Turns page texts into an outline line by line, while counting words. The outline spans all
 * pages, so a section runs on over page breaks until the next heading.
 */
#include "docproc/parse/pdf.h"

#include "base/text.h"
#include "docproc/extract/entity.h"
#include "docproc/parse/outline.h"

namespace docproc::parse::pdf {
namespace {

constexpr std::size_t MAX_HEADING_BYTES = 79;
// With one level for all, each heading closes the section before it, and sections never nest.
constexpr std::uint8_t HEADING_LEVEL = 2;
constexpr std::string_view CLOSING_PUNCTUATION = ".,:;!?";

// `line` must not be empty, which `add_line` ensures. "Results" passes, "Results." does not; the
// limit counts bytes, not characters.
bool looks_like_heading(std::string_view line) {
  return line.size() <= MAX_HEADING_BYTES && !CLOSING_PUNCTUATION.contains(line.back()) &&
         base::is_uppercase(base::decode_char(line).value);
}

void add_line(Outline& outline, std::string_view line) {
  if (line.empty()) return;
  if (looks_like_heading(line)) return outline.open_section(line, HEADING_LEVEL);
  outline.push_node(extract::entity::paragraph_with_entities(line));
}

}  // namespace

model::ParsedDocument convert_pdf(std::span<const PdfPage> pages, std::size_t total_pages,
                                  model::DocumentSource source) {
  model::DocumentMeta meta{.page_count = total_pages};
  Outline outline;
  for (const auto& page : pages) {
    const auto text = base::to_valid_utf8(page.text);
    // A blank page adds no page break either.
    if (base::is_blank(text)) continue;
    meta.word_count += base::split_whitespace(text).size();
    for (const auto line : base::lines(text)) add_line(outline, base::trim(line));
    if (page.page_number < total_pages) outline.push_node(model::PageBreak{});
  }
  return {std::move(source), std::move(meta), std::move(outline).finish()};
}

}  // namespace docproc::parse::pdf
