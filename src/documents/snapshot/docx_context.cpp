/*
 * Writes a document snapshot as plain text: its path, a line on pending revisions if there are
 * some, its styles, and the paragraphs that the focus lets through. Styles appear in two forms, as
 * a readable list at the top and, beside each paragraph with text, as the arguments that set the
 * font in a script. Both forms leave out what a style does not set, and a style that sets nothing
 * adds no text.
 */
#include <algorithm>

#include "base/text.h"
#include "documents/snapshot/context.h"
#include "documents/snapshot/font_size.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {
namespace {

constexpr std::size_t RGB_DIGITS = 6;

/// The indexes of the first and the last paragraph that are shown.
std::pair<std::uint64_t, std::uint64_t> window_of(const Focus& focus) {
  if (focus.mode == ContextMode::Range && focus.target) {
    const auto ends = base::split(*focus.target, "-");
    const auto first = base::parse_u64(ends.front());
    const auto last = base::parse_u64(ends.back());
    // "2-4" gives {2, 4}, and both ends are shown. "3" splits into one piece and "2-4-6" into
    // three, so they fall through to the whole document.
    if (ends.size() == 2 && first && last) return {*first, *last};
  }
  return {0, UINT64_MAX};
}

std::string description(const DocxStyleDetail& style) {
  std::vector<std::string> words;
  if (!style.font.empty()) words.push_back(style.font);
  if (style.bold) words.emplace_back("Bold");
  if (style.size > 0) words.push_back(size_text(style.size) + "pt");
  auto text = base::join(words, " ");
  // A colour of "auto" names no colour to match. The comma is there only after other words, as in
  // "Arial Bold 11pt, color #FF0000".
  if (!base::is_one_of(style.color, {"", "auto"}))
    text += fmt::format("{}color #{}", text.empty() ? "" : ", ", style.color);
  return text;
}

std::string styles_section(const DocxSnapshot& document) {
  if (document.styles.empty()) return "";
  std::string out = "\n## Document Styles (match these when adding content)\n";
  for (const auto& style : document.styles) {
    if (const auto text = description(style); !text.empty())
      out += fmt::format("  {}: {}\n", style.name, text);
  }
  return out;
}

std::string style_hint(const DocxSnapshot& document, std::string_view name) {
  const auto style = std::ranges::find_if(document.styles, [&](const auto& each) {
    return each.style_id == name || each.name == name;
  });
  if (style == document.styles.end()) return "";

  std::vector<std::string> items;
  if (!style->font.empty()) items.push_back(fmt::format("name='{}'", style->font));
  // Written as a whole number here, while description() keeps a fraction such as 10.5.
  if (style->size > 0) items.push_back(fmt::format("size=Pt({})", whole_points(style->size)));
  if (style->bold) items.emplace_back("bold=True");
  // The cuts below need exactly six one-byte characters, so "auto" and an unset colour add
  // nothing. "FF8000" becomes RGBColor(0xFF, 0x80, 0x00).
  if (const auto& rgb = style->color; rgb.size() == RGB_DIGITS && base::is_ascii(rgb)) {
    items.push_back(fmt::format("color=RGBColor(0x{}, 0x{}, 0x{})", rgb.substr(0, 2),
                                rgb.substr(2, 2), rgb.substr(4)));
  }
  return items.empty() ? "" : fmt::format(" | Font({})", base::join(items, ", "));
}

std::string paragraph_line(const DocxSnapshot& document, const ParagraphSnapshot& paragraph) {
  // An empty paragraph still gets its line, so the printed indexes have no gaps.
  if (paragraph.text.empty()) return fmt::format("[{}] (empty)\n", paragraph.index);
  return fmt::format("[{}] [{}] {}{}\n", paragraph.index,
                     paragraph.style.empty() ? "Normal" : paragraph.style, paragraph.text,
                     style_hint(document, paragraph.style));
}

}  // namespace

std::string format_docx_context_for_llm(const DocxSnapshot& document, const Focus& focus) {
  auto out = fmt::format("File: {}\n", document.path);
  if (document.has_revisions()) {
    out +=
        fmt::format("Revisions: {} pending ({} authors: {})\n", document.revision_count,
                    document.revision_authors.size(), base::join(document.revision_authors, ", "));
  }
  out += styles_section(document) + "\n## Content\n";
  // The window is compared with the snapshot's own indexes, which start at 0 and are the ones
  // printed in brackets.
  const auto [first, last] = window_of(focus);
  for (const auto& paragraph : document.paragraphs) {
    if (first <= paragraph.index && paragraph.index <= last)
      out += paragraph_line(document, paragraph);
  }
  return out;
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
