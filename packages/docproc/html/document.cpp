#include "docproc/html/document.h"

#include <map>
#include <span>

#include "base/text.h"
#include "docproc/html/isolated_parse.h"
#include "docproc/html/tree.h"

namespace docproc::html {
namespace {

constexpr std::string_view ASCII_WHITESPACE = " \t\n\f\r";

template <class T>
std::span<T* const> items(const GumboVector& vector) {
  return {reinterpret_cast<T* const*>(vector.data), vector.length};
}

bool is_element(const GumboNode& node) {
  return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE;
}

std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    return base::to_ascii_lower(gumbo_normalized_tagname(element.tag));
  }
  // Gumbo keeps only the source of a tag that it does not know.
  std::string_view tag(element.original_tag.data, element.original_tag.length);
  tag.remove_prefix(std::min(tag.find_first_not_of("</>"), tag.size()));
  tag = tag.substr(0, tag.find_first_of(" \t\n\f\r/>"));
  return tag.empty() ? "unknown" : base::to_ascii_lower(tag);
}

/// Copies Gumbo's tree into ours.
class Builder {
 public:
  Tree build(const GumboNode& root) && {
    add_element(root.v.element, 0, 0);
    return std::move(tree_);
  }

 private:
  std::uint32_t open(std::string name, std::uint32_t parent, std::uint32_t depth) {
    tree_.nodes.push_back({.name = std::move(name), .parent = parent, .depth = depth});
    tree_.nodes.back().text.begin = tree_.text.size();
    return tree_.nodes.size() - 1;
  }

  void close(std::uint32_t index) {
    tree_.nodes[index].end = tree_.nodes.size();
    tree_.nodes[index].text.end = tree_.text.size();
  }

  std::uint32_t add_element(const GumboElement& element, std::uint32_t parent,
                            std::uint32_t depth) {
    const auto index = open(element_name(element), parent, depth);
    tree_.nodes[index].attributes = add_attributes(element);

    std::map<std::string, std::uint32_t> seen;
    for (const auto* child : items<GumboNode>(element.children)) {
      if (is_element(*child) && depth < MAX_DEPTH) {
        const auto added = add_element(child->v.element, index, depth + 1);
        auto& entry = tree_.nodes[added];
        entry.position = ++tree_.nodes[index].child_elements;
        entry.position_of_type = ++seen[entry.name];
      } else if (child->type != GUMBO_NODE_COMMENT) {
        const auto text = open("", index, depth + 1);
        append_text(*child);
        close(text);
      }
    }
    close(index);
    return index;
  }

  Tree::Run add_attributes(const GumboElement& element) {
    const std::uint32_t begin = tree_.attributes.size();
    for (const auto* attribute : items<GumboAttribute>(element.attributes)) {
      tree_.attributes.push_back({attribute->name, attribute->value});
    }
    return {begin, begin + element.attributes.length};
  }

  /// All the text at and below `top`, which may be of any depth.
  void append_text(const GumboNode& top) {
    pending_.push_back(&top);
    while (!pending_.empty()) {
      const auto* node = pending_.back();
      pending_.pop_back();
      if (is_element(*node)) {
        const auto children = items<GumboNode>(node->v.element.children);
        pending_.insert(pending_.end(), children.rbegin(), children.rend());
      } else if (node->type != GUMBO_NODE_COMMENT) {
        tree_.text += node->v.text.text;
      }
    }
  }

  Tree tree_;
  std::vector<const GumboNode*> pending_;
};

}  // namespace

Result<Document> Document::parse(std::string_view html, std::stop_token stop) {
  const auto text = base::to_valid_utf8(base::strip_prefix(html, "\uFEFF").value_or(html));
  const auto output = TRY(parse_isolated(text, std::move(stop)));
  return Document(std::make_shared<const Tree>(Builder().build(*output->root)));
}

std::string_view Node::name() const {
  return tree_->nodes[index_].name;
}

std::string_view Node::text() const {
  const auto [begin, end] = tree_->nodes[index_].text;
  return std::string_view(tree_->text).substr(begin, end - begin);
}

std::optional<std::string_view> Node::attribute(std::string_view name) const {
  const auto [begin, end] = tree_->nodes[index_].attributes;
  for (const auto& attribute : std::span(tree_->attributes).subspan(begin, end - begin)) {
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
    if (tree_->nodes[i].name == name) found.push_back({tree_, i});
  }
  return found;
}

std::vector<std::string_view> attribute_words(std::string_view value) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; (at = value.find_first_not_of(ASCII_WHITESPACE, at)) != value.npos;) {
    words.push_back(value.substr(at, value.find_first_of(ASCII_WHITESPACE, at) - at));
    at += words.back().size();
  }
  return words;
}

}  // namespace docproc::html
