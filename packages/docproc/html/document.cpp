/*
 * Answers queries on a parsed page from its flat tree. The input is made valid UTF-8 and parsed in
 * a child process, and the document shares ownership of the tree that comes back. A node is only
 * an index into that tree: its descendants are the entries from the next index up to its `end`,
 * and its text and attributes are ranges of two common runs.
 */
#include "docproc/html/document.h"

#include "base/text.h"
#include "docproc/html/isolated_parse.h"
#include "docproc/html/tree.h"

namespace docproc::html {
namespace {

constexpr std::string_view ASCII_WHITESPACE = " \t\n\f\r";

}  // namespace

Result<Document> Document::parse(std::string_view html, std::stop_token stop) {
  const auto text = base::to_valid_utf8(base::strip_prefix(html, "\uFEFF").value_or(html));
  return Document(TRY(parse_isolated(text, std::move(stop))));
}

std::string_view Node::name() const {
  return tree_->nodes[index_].name;
}

std::string_view Node::text() const {
  const auto [begin, end] = tree_->nodes[index_].text;
  return tree_->text.substr(begin, end - begin);
}

std::optional<std::string_view> Node::attribute(std::string_view name) const {
  const auto [begin, end] = tree_->nodes[index_].attributes;
  for (const auto& attribute : tree_->attributes.subspan(begin, end - begin)) {
    // If a name occurs twice, the first one wins.
    if (base::equals_ignore_ascii_case(attribute.name, name)) return attribute.value;
  }
  return std::nullopt;
}

std::string_view Node::first_class() const {
  const auto classes = attribute_words(attribute("class").value_or(""));
  return classes.empty() ? "" : classes.front();
}

Node Node::parent() const {
  return {tree_, tree_->nodes[index_].parent};
}

std::vector<Node> Node::children() const {
  std::vector<Node> found;
  // A child's `end` is the index of its next sibling: with children at 1 and 4, entry 1 has `end`
  // 4.
  for (auto i = index_ + 1; i < tree_->nodes[index_].end; i = tree_->nodes[i].end) {
    found.push_back({tree_, i});
  }
  return found;
}

std::vector<Node> Node::child_elements() const {
  auto found = children();
  std::erase_if(found, [](Node child) { return !child.is_element(); });
  return found;
}

std::size_t Node::position_of_type() const {
  return tree_->nodes[index_].position_of_type;
}

std::vector<Node> Node::descendants(std::string_view name) const {
  std::vector<Node> found;
  for (auto i = index_ + 1; i < tree_->nodes[index_].end; ++i) {
    // The comparison is exact, so `name` must be in lower case.
    if (tree_->nodes[i].name == name) found.push_back({tree_, i});
  }
  return found;
}

std::vector<std::string_view> attribute_words(std::string_view value) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; (at = value.find_first_not_of(ASCII_WHITESPACE, at)) != value.npos;) {
    // After the last word the count is far too large, and `substr` cuts it to what remains.
    words.push_back(value.substr(at, value.find_first_of(ASCII_WHITESPACE, at) - at));
    at += words.back().size();
  }
  return words;
}

}  // namespace docproc::html
