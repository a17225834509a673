/*
 * Splits inline Markdown into spans by finding marks with their partners and reading the content
 * of each match again. Text outside a match keeps the look around it, and content adds its own
 * look to that. Code and escaped characters are copied literally, so marks inside them have no
 * effect.
 */
#include "documents/docx_writer/inline_markdown.h"

#include "base/regex.h"

namespace velmar_desktop::tools::doc_create {
namespace {

// The numbers are those of the capture groups in marks(), so both must keep the same order.
enum Group { Escaped = 1, Code, Label, Address, BoldItalic, Bold, Italic };

/// Stars must hug their text, so that "2 * 3 * 4" stays as it is.
const base::Regex& marks() {
  static const base::Regex regex(
      R"(\\([\\*`\[\]]))"
      R"(|`([^`]+)`)"
      R"(|\[([^\[\]]+)\]\(((?:https?://|mailto:)(?:[^\s()]|\([^\s()]*\))+)\))"
      R"(|\*\*\*([^\s*](?:[^*]*[^\s*])?)\*\*\*)"
      R"(|\*\*(?!\s)((?:[^*]|\*[^*]+\*|\*(?!\*))+?)(?<!\s)\*\*)"
      R"(|\*(?![\s*])((?:[^*]|\*\*[^*]+\*\*)+?)(?<![\s\\])\*(?!\*))");
  return regex;
}

void add_text(std::vector<Span>& spans, std::string_view text, Span look) {
  if (text.empty()) return;
  look.text = text;
  spans.push_back(std::move(look));
}

void add_spans(std::vector<Span>& spans, std::string_view markdown, const Span& look) {
  std::size_t done = 0;
  for (const auto& match : marks().find_all(markdown)) {
    add_text(spans, markdown.substr(done, match.start - done), look);
    done = match.end;

    auto inner = look;
    inner.code = match.groups[Code].has_value();
    inner.bold |= match.groups[Bold] || match.groups[BoldItalic];
    inner.italic |= match.groups[Italic] || match.groups[BoldItalic];
    if (match.groups[Address]) inner.link = match[Address];
    for (const auto literal : {Escaped, Code}) add_text(spans, match[literal], inner);
    // "**a *b* c**" gives "a " in bold, "b" in bold italic and " c" in bold.
    for (const auto nested : {Label, BoldItalic, Bold, Italic}) {
      if (match.groups[nested]) add_spans(spans, match[nested], inner);
    }
  }
  add_text(spans, markdown.substr(done), look);
}

}  // namespace

std::vector<Span> parse_inline(std::string_view markdown) {
  std::vector<Span> spans;
  add_spans(spans, markdown, {});
  return spans;
}

}  // namespace velmar_desktop::tools::doc_create
