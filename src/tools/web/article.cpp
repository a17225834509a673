/*
 * Turns an HTML page into lightly marked-up text of its main content. `extract_article_text`
 * chooses an element, `append_children` walks down through containers and leaves out clutter, and
 * `format_block` renders each other element whole from its `readable_text`. `clean_text` then
 * evens out the whitespace, so the earlier steps may add spare spaces and line breaks freely.
 */
#include "tools/web/article.h"

#include <algorithm>

#include "base/text.h"
#include "docproc/html/selector.h"

namespace velmar_desktop::tools::web_extract {
namespace {

using docproc::html::Node;

/// In the order in which they are tried.
constexpr std::string_view MAIN_SELECTORS[] = {
    "article",        "main",     "[role='main']", ".post-content", ".article-content",
    ".entry-content", ".content", "#content",      ".story-body",   ".article-body"};
/// A main element, and an element of no known kind, count only with more text than this.
constexpr std::size_t TRIVIAL_MAIN_BYTES = 100;
constexpr std::size_t TRIVIAL_INLINE_BYTES = 20;
constexpr int MAX_EMPTY_LINES = 2;

// Expects lower case. The long words match anywhere, so "site-header" is clutter; "ad-banner" is
// split at the hyphen and matches by its word "ad".
bool is_clutter_class(std::string classes) {
  if (base::contains_any(classes, {"nav", "menu", "sidebar", "footer", "header", "advertisement",
                                   "social", "share", "comment", "related", "recommended",
                                   "newsletter", "popup", "modal", "cookie"})) {
    return true;
  }
  // Too short to be looked for inside of words, such as "lead" or "heading".
  std::ranges::replace_if(classes, [](char c) { return c == '-' || c == '_'; }, ' ');
  return std::ranges::any_of(base::split_whitespace(classes),
                             [](std::string_view word) { return word == "ad" || word == "ads"; });
}

// A skipped element takes everything inside it along. The mere presence of "hidden" is enough,
// whatever its value, but "aria-hidden" must be "true".
bool is_skipped(Node element) {
  if (base::is_one_of(element.name(), {"nav", "svg", "form", "style", "aside", "script", "header",
                                       "footer", "iframe", "noscript"})) {
    return true;
  }
  const auto classes = element.attribute("class");
  const auto style = element.attribute("style");
  return (classes && is_clutter_class(base::to_lower(*classes))) ||
         (style && base::contains_any(base::to_lower(*style),
                                      {"display:none", "display: none", "visibility:hidden",
                                       "visibility: hidden"})) ||
         element.attribute("hidden") || element.attribute("aria-hidden") == "true";
}

// Collects all text below a node apart from scripts and styles. Clutter is not filtered here, so
// it stays if it sits inside a paragraph or another block.
void append_readable(Node node, std::string& out) {
  if (!node.is_element()) {
    out += node.text();
  } else if (node.name() == "br") {
    out += '\n';
  } else if (node.name() != "script" && node.name() != "style") {
    for (const auto child : node.children()) append_readable(child, out);
  }
}

std::string format_block(std::string_view name, const std::string& text) {
  if (text.empty()) return "";
  if (name == "p") return text + "\n\n";
  if (name == "h1") return "\n# " + text + "\n\n";
  if (name == "h2") return "\n## " + text + "\n\n";
  // The deeper heading levels all become level three.
  if (base::is_one_of(name, {"h3", "h4", "h5", "h6"})) return "\n### " + text + "\n\n";
  if (name == "li") return "- " + text + "\n";
  if (name == "pre" || name == "code") return "```\n" + text + "\n```\n\n";
  if (name == "blockquote") {
    std::string quoted;
    // Each line gets its own mark, or only the first would read as quoted.
    for (const auto line : base::lines(text)) quoted += fmt::format("> {}\n", base::trim(line));
    return quoted + "\n";
  }
  // For elements of other kinds, such as a link: "Read more" has 9 bytes and is dropped.
  return text.size() > TRIVIAL_INLINE_BYTES ? text + "\n" : "";
}

// These elements are entered, not rendered as a block. Lists must be among them, so that each "li"
// reaches `format_block` and gets its own dash.
bool is_container(std::string_view name) {
  return base::is_one_of(name, {"div", "main", "span", "section", "article", "figure", "figcaption",
                                "details", "summary", "ul", "ol", "dl", "dd", "td"});
}

void append_children(Node element, std::string& out) {
  for (const auto child : element.children()) {
    if (!child.is_element()) {
      // Trimming removes the space between neighbouring pieces of text, so one is put back after
      // each.
      if (const auto text = base::trim(child.text()); !text.empty()) out.append(text) += ' ';
    } else if (child.name() == "table" || is_skipped(child)) {
      continue;
    } else if (child.name() == "br") {
      out += '\n';
    } else if (is_container(child.name())) {
      append_children(child, out);
    } else {
      out += format_block(child.name(), readable_text(child));
    }
  }
}

std::string extract_text_from_element(Node element) {
  std::string text;
  append_children(element, text);
  return text;
}

std::string clean_text(std::string_view text) {
  std::string out;
  int empty_lines = 0;
  while (!text.empty()) {
    const auto words = base::split_whitespace(base::take_line(text));
    // Counts empty lines in a row: of four between two paragraphs, two are kept. Lines holding
    // only whitespace count as empty.
    empty_lines = words.empty() ? empty_lines + 1 : 0;
    if (empty_lines <= MAX_EMPTY_LINES) out.append(base::join(words, " ")) += '\n';
  }
  return std::string(base::trim(out));
}

/// Of equally long ones, the last.
std::optional<Node> longest_match(Node root, std::string_view selector) {
  std::optional<Node> longest;
  for (const auto match : root.select(docproc::html::Selector(selector))) {
    // Compares the raw text, before any clutter is left out.
    if (!longest || match.text().size() >= longest->text().size()) longest = match;
  }
  return longest;
}

}  // namespace

std::string extract_article_text(const docproc::html::Document& page) {
  for (const auto selector : MAIN_SELECTORS) {
    const auto main = longest_match(page.root(), selector);
    const auto text = main ? extract_text_from_element(*main) : "";
    // The first selector with enough extracted text wins, even if a later one would give more. A
    // short teaser in an "article" therefore does not hide a longer "main".
    if (text.size() > TRIVIAL_MAIN_BYTES) return clean_text(text);
  }
  const auto body = page.root().select_first(docproc::html::Selector("body"));
  // The fallback to the body has no minimum length. Without a body, the text of the whole page is
  // used, with no elements filtered out here.
  return body ? clean_text(extract_text_from_element(*body)) : clean_text(page.root().text());
}

std::string readable_text(Node element) {
  std::string text;
  append_readable(element, text);
  return std::string(base::trim(text));
}

}  // namespace velmar_desktop::tools::web_extract
