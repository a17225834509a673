/*
 * Turns a page into one flat tree. Gumbo parses into the scratch arena, then a builder walks its
 * nodes in document order and appends entries, attributes and text to growing runs, which also
 * live in scratch. A node's descendants thus directly follow it, so a subtree, its text and an
 * element's attributes can be stored as plain ranges. When the walk is over, the runs are copied
 * whole into the lasting arena, where the names and attribute strings that need a copy have gone
 * already.
 */
#include "docproc/html/build_tree.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gumbo.h>

#include "docproc/html/document.h"

namespace docproc::html {
namespace {

template <class T>
std::span<T* const> items(const GumboVector& vector) {
  return {reinterpret_cast<T* const*>(vector.data), vector.length};
}

// Gumbo gives the template element a type of its own, but keeps its children in the same
// `v.element`, so both are walked alike.
bool is_element(const GumboNode& node) {
  return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE;
}

std::string_view written_name(const GumboElement& element) {
  // Gumbo keeps only the source of a tag that it does not know.
  std::string_view tag(element.original_tag.data, element.original_tag.length);
  // For My-Tag with attributes, this drops the opening bracket and the next line cuts at the first
  // blank, leaving "My-Tag". An empty result becomes "unknown", because an empty name would mark a
  // text.
  tag.remove_prefix(std::min(tag.find_first_not_of("</>"), tag.size()));
  tag = tag.substr(0, tag.find_first_of(" \t\n\f\r/>"));
  return tag.empty() ? "unknown" : tag;
}

char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Copies Gumbo's tree into ours.
class Builder {
 public:
  Builder(Arena& scratch, Arena& lasting) : scratch_(&scratch), lasting_(&lasting) {}

  Tree build(const GumboNode& root) && {
    add_element(root.v.element, 0, 0);
    return {keep(nodes_), keep(attributes_), keep_text(text_)};
  }

 private:
  template <class Run>
  auto keep(const Run& run) -> std::span<typename Run::value_type> {
    using Value = typename Run::value_type;
    // A run may lie in pieces, as a deque does; the copy is contiguous, as a span requires.
    auto* copy = static_cast<Value*>(lasting_->take_to_fill(run.size() * sizeof(Value)));
    std::uninitialized_copy(run.begin(), run.end(), copy);
    return {copy, run.size()};
  }

  std::string_view keep_text(std::string_view text) { return {keep(text).data(), text.size()}; }

  std::string_view element_name(const GumboElement& element) {
    // The name of a known tag is a constant. An unknown one points into the page, so it is copied
    // before it is lowered in place.
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    const auto name = keep(written_name(element));
    std::ranges::transform(name, name.begin(), to_lower);
    return {name.data(), name.size()};
  }

  std::uint32_t open(std::string_view name, std::uint32_t parent, std::uint32_t depth) {
    nodes_.push_back({.name = name, .parent = parent, .depth = depth});
    // Text is held as offsets, because `text_` may move while it grows.
    nodes_.back().text.begin = text_.size();
    return nodes_.size() - 1;
  }

  void close(std::uint32_t index) {
    // All descendants have been added by now, so this is one past the last: 3 for an element at 1
    // whose only child is a text at 2.
    nodes_[index].end = nodes_.size();
    nodes_[index].text.end = text_.size();
  }

  std::uint32_t add_element(const GumboElement& element, std::uint32_t parent,
                            std::uint32_t depth) {
    const auto index = open(element_name(element), parent, depth);
    // Done before any child is visited, so that the element's attributes form one unbroken range.
    nodes_[index].attributes = add_attributes(element);

    std::pmr::map<std::string_view, std::uint32_t> seen(scratch_);
    for (const auto* child : items<GumboNode>(element.children)) {
      // At the depth limit a child element takes the branch below and becomes a single text, which
      // bounds this recursion.
      if (is_element(*child) && depth < MAX_DEPTH) {
        const auto added = add_element(child->v.element, index, depth + 1);
        auto& entry = nodes_[added];
        // Texts do not count: among h2, text, p, h2, the last has position 3 and position 2 of its
        // type.
        entry.position = ++nodes_[index].child_elements;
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
    const std::uint32_t begin = attributes_.size();
    for (const auto* attribute : items<GumboAttribute>(element.attributes)) {
      attributes_.push_back({keep_text(attribute->name), keep_text(attribute->value)});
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
        // Pushed in reverse, so that the first child is popped first and the text keeps its order.
        pending_.insert(pending_.end(), children.rbegin(), children.rend());
      } else if (node->type != GUMBO_NODE_COMMENT) {
        text_ += node->v.text.text;
      }
    }
  }

  // Must be declared before the containers, whose initializers read it.
  Arena* scratch_;
  Arena* lasting_;
  std::pmr::deque<Tree::Entry> nodes_{scratch_};
  std::pmr::deque<Tree::Attribute> attributes_{scratch_};
  std::pmr::string text_{scratch_};
  std::pmr::vector<const GumboNode*> pending_{scratch_};
};

}  // namespace

Tree build_tree(std::string_view html, Arena& scratch, Arena& lasting) {
  auto options = kGumboDefaultOptions;
  // The callbacks are plain C functions and cannot capture, so the arena reaches them this way.
  options.userdata = &scratch;
  options.allocator = [](void* arena, std::size_t size) {
    return static_cast<Arena*>(arena)->take(size);
  };
  options.deallocator = [](void* arena, void* block) {
    static_cast<Arena*>(arena)->release(block);
  };
  options.max_errors = 0;
  const auto* output = gumbo_parse_with_options(&options, html.data(), html.size());
  // `html` must still be alive here, since the names of unknown tags are read from it.
  return Builder(scratch, lasting).build(*output->root);
}

}  // namespace docproc::html
