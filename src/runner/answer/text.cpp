/*
 * Splits a final answer into its prose and its file blocks, and judges whether an answer reads as
 * a document of its own. parse_structured_output yields the ParsedOutput from which
 * build_compact_context makes the shorter text for the conversation. reads_like_a_document and
 * generate_output_filename take plain text and need no parsing first. Nothing here writes to disk.
 */
#include "runner/answer/text.h"

#include <algorithm>
#include <ranges>

#include "base/date.h"
#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"

namespace velmar_desktop::agent::runner {
namespace {

constexpr std::string_view CLOSING_TAG = "</file>";
constexpr std::size_t DOCUMENT_BYTES = 3000;
constexpr std::size_t CLOSING_BYTES = 500;
constexpr std::size_t CLOSING_LINES = 5;
constexpr std::size_t NAME_CHARS = 50;

bool is_heading(std::string_view line) {
  return line.starts_with("# ") || line.starts_with("## ") || line.starts_with("### ");
}

bool is_list_item(std::string_view line) {
  line = base::trim(line);
  return line.starts_with("- ") || line.starts_with("* ") || line.starts_with("1. ");
}

// Three headings are enough by themselves; two count only together with a list item and the
// separator row of a table.
bool is_structured(std::string_view answer) {
  const auto lines = base::lines(answer);
  const auto headings = std::ranges::count_if(lines, is_heading);
  return headings > 2 || (headings == 2 && std::ranges::any_of(lines, is_list_item) &&
                          base::contains_any(answer, {"| --- |", "|---|"}));
}

bool closes_with_question(std::string_view answer) {
  // An answer of up to `CLOSING_BYTES` is taken whole. In a longer one the cut may fall inside a
  // character, so it is moved to a character boundary.
  const auto start = base::saturating_sub(answer.size(), CLOSING_BYTES);
  const auto lines = base::lines(answer.substr(base::ceil_char_boundary(answer, start)));
  return std::ranges::any_of(lines | std::views::reverse | std::views::take(CLOSING_LINES),
                             [](auto line) { return base::trim(line).ends_with('?'); });
}

}  // namespace

std::string ParsedFileBlock::to_text() const {
  return fmt::format("<file path=\"{}\" format=\"{}\">\n{}\n{}", path, format, content,
                     CLOSING_TAG);
}

ParsedOutput parse_structured_output(std::string_view answer) {
  static const base::Regex OPENING_TAG(R"re(<file\s+path="([^"]+)"\s+format="([^"]+)">)re");
  static const base::Regex BLANK_LINES(R"(\n{3,})");

  ParsedOutput output;
  std::string prose;
  // Each round takes one block and the prose before it off the front of `answer`, so the offsets
  // of a match count from the new front.
  while (const auto tag = OPENING_TAG.find(answer)) {
    const auto end = answer.find(CLOSING_TAG, tag->end);
    // A block that is never closed ends the search; its opening tag and content stay in the prose.
    if (end == answer.npos) break;
    output.files.push_back({std::string((*tag)[1]), std::string((*tag)[2]),
                            std::string(base::trim(answer.substr(tag->end, end - tag->end)))});
    prose += answer.substr(0, tag->start);
    answer.remove_prefix(end + CLOSING_TAG.size());
  }
  prose += answer;
  output.text = BLANK_LINES.replace_all(base::trim(prose), "\n\n");
  return output;
}

std::string build_compact_context(const ParsedOutput& answer) {
  if (answer.files.empty()) return answer.text;
  auto text = answer.text + "\n\n[Files created:";
  for (const auto& file : answer.files) {
    text += fmt::format("\n- {} ({}, {} bytes)", file.path, file.format, file.content.size());
  }
  return text + "\nContent saved to disk, omitted from context.]";
}

bool reads_like_a_document(std::string_view answer) {
  return answer.size() >= DOCUMENT_BYTES && is_structured(answer) && !closes_with_question(answer);
}

std::string generate_output_filename(std::string_view message) {
  std::string words;
  // Other characters become spaces, and a run of them a single hyphen: "../a.b" gives "a-b", with
  // no path separator left. A message without letters or digits gives "output".
  for (const char32_t c : base::Chars(base::cut_chars(message, NAME_CHARS))) {
    base::append_utf8(words, base::is_alphanumeric(c) ? c : U' ');
  }
  const auto slug = base::to_lower(base::join(base::split_whitespace(words), "-"));
  return fmt::format("{}-{}.md", slug.empty() ? "output" : slug,
                     base::format_local(base::wall_now(), "%Y%m%d"));
}

}  // namespace velmar_desktop::agent::runner
