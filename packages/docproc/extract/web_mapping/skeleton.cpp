/*
 * Reduces a page to short texts: an indented outline of its elements, and samples of what a
 * selector matches. The outline is built by recursion from the body into one shared string, with
 * the depth setting both the indentation and the end of the descent. Runs of similar siblings
 * become a count, followed by one child shown as a sample.
 */
#include "docproc/extract/web_mapping/skeleton.h"

#include "base/text.h"
#include "docproc/html/selector.h"

namespace docproc::extract::web_mapping {
namespace {

using html::Node;

// The body has depth 0, so at most six levels are shown.
constexpr std::size_t MAX_SHOWN_DEPTH = 5;
constexpr std::size_t MIN_RUN = 3;
constexpr std::size_t MAX_SAMPLE_BYTES = 500;

bool is_skipped(Node element) {
  return base::is_one_of(element.name(),
                         {"svg", "link", "meta", "style", "script", "iframe", "noscript"});
}

/// "<div#main.content>"
std::string opening_tag(Node element) {
  std::string tag = fmt::format("<{}", element.name());
  if (const auto id = element.attribute("id")) tag.append("#").append(*id);
  if (element.attribute("class")) tag.append(".").append(element.first_class());
  return tag + '>';
}

// Only the first class counts, so "li.item.odd" and "li.item" are alike. An element without a
// class gives "li." with the dot.
std::string signature(Node element) {
  return fmt::format("{}.{}", element.name(), element.first_class());
}

/// A line such as "[x20] li.item" for each run of like siblings.
std::vector<std::string> repetition_groups(const std::vector<Node>& siblings) {
  std::vector<std::string> groups;
  // Runs are unbroken: four li.item, one li.ad and four more li.item give two lines of "[x4]
  // li.item". `end` starts at `start`, so the inner loop takes at least one sibling and the outer
  // one always advances.
  for (std::size_t start = 0, end = 0; start < siblings.size(); start = end) {
    const auto shared = signature(siblings[start]);
    while (end < siblings.size() && signature(siblings[end]) == shared) ++end;
    if (end - start >= MIN_RUN && !is_skipped(siblings[start])) {
      groups.push_back(fmt::format("[x{}] {}", end - start, shared));
    }
  }
  return groups;
}

std::size_t own_text_bytes(Node leaf) {
  std::size_t bytes = 0;
  // Each piece of text is trimmed by itself, so the white space of the markup's layout adds
  // nothing.
  for (const auto text : leaf.children()) bytes += base::trim(text.text()).size();
  return bytes;
}

void add_line(std::string& out, std::size_t depth, std::string_view line) {
  out.append(2 * depth, ' ').append(line).append("\n");
}

void compress_element(Node element, std::string& out, std::size_t depth) {
  if (depth > MAX_SHOWN_DEPTH || is_skipped(element)) return;
  const auto children = element.child_elements();
  if (children.empty()) {
    const auto bytes = own_text_bytes(element);
    // A leaf shows the size of its text instead of the text, and an empty leaf gives no line.
    if (bytes > 0) add_line(out, depth, fmt::format("{}[text:{}]", opening_tag(element), bytes));
    return;
  }

  add_line(out, depth, opening_tag(element));
  if (const auto groups = repetition_groups(children); groups.empty()) {
    for (const auto child : children) compress_element(child, out, depth + 1);
  } else {
    // As soon as there is one run, siblings outside the runs are no longer listed. The first child
    // is the sample, whichever kind it is. It sits two levels deeper, below the "(sample):" line,
    // so under a parent at depth 4 it is already too deep to be shown.
    for (const auto& group : groups) add_line(out, depth + 1, group);
    add_line(out, depth + 1, "(sample):");
    compress_element(children.front(), out, depth + 2);
  }
  add_line(out, depth, fmt::format("</{}>", element.name()));
}

}  // namespace

std::string compress_html_skeleton(const html::Document& page, std::size_t limit) {
  static const html::Selector BODY("body");
  std::string outline;
  // A page without a body gives an empty outline.
  if (const auto body = page.root().select_first(BODY)) compress_element(*body, outline, 0);
  // The cut comes after the whole outline is built, so `limit` bounds the result and not the work.
  return base::shorten(outline, limit, "\n[...]");
}

std::vector<std::string> extract_sample_texts(const html::Document& page, std::string_view selector,
                                              std::size_t max_count) {
  const auto parsed = html::Selector::parse(selector);
  if (!parsed) return {};
  std::vector<std::string> samples;
  // `max_count` limits the matches before blank ones are dropped, so fewer samples may come back
  // although the page has more matches.
  for (const auto element : page.root().select(*parsed, max_count)) {
    const auto text = base::join(base::split_whitespace(element.text()), " ");
    if (!text.empty()) samples.push_back(base::shorten(text, MAX_SAMPLE_BYTES));
  }
  return samples;
}

}  // namespace docproc::extract::web_mapping
