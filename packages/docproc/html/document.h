#pragma once

/// A web page, parsed as a browser would. Comments are dropped, and texts are valid UTF-8.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace docproc::html {

/// An element below this depth is dissolved into its text, so a walk may recurse.
inline constexpr std::size_t MAX_DEPTH = 512;

class Selector;
struct Tree;

/// An element or a text. It and its views are valid as long as the document.
class Node {
 public:
  bool is_element() const { return !name().empty(); }
  /// In lower case; empty for a text.
  std::string_view name() const;
  /// All the text at and below this node, joined as it stands. It costs nothing.
  std::string_view text() const;
  /// The name's ASCII case does not matter.
  std::optional<std::string_view> attribute(std::string_view name) const;
  /// Empty for none.
  std::string_view first_class() const;

  /// The root is its own parent.
  Node parent() const;
  std::vector<Node> children() const;
  std::vector<Node> child_elements() const;
  /// Among the siblings of its name, from 1.
  std::size_t position_of_type() const;

  /// The elements of this name below this one, in document order.
  std::vector<Node> descendants(std::string_view name) const;
  /// The matches in document order, this element included. It is the selector's `:scope`, and
  /// nothing outside it is visible.
  std::vector<Node> select(const Selector& selector, std::size_t limit = SIZE_MAX) const;
  std::optional<Node> select_first(const Selector& selector) const;

  /// By document order.
  auto operator<=>(const Node&) const = default;

 private:
  friend class Document;
  friend class Matcher;
  Node(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

  const Tree* tree_;
  std::uint32_t index_;
};

class Document {
 public:
  /// Recovers from any mistake in the markup. It fails, within seconds, only on a page that is
  /// built to exhaust or crash a parser, and with `CANCELLED`.
  static Result<Document> parse(std::string_view html, std::stop_token stop = {});

  /// The "html" element, which every page has.
  Node root() const { return {tree_.get(), 0}; }

 private:
  explicit Document(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}

  std::shared_ptr<const Tree> tree_;
};

/// The words of a class attribute or the like, which ASCII white space separates.
std::vector<std::string_view> attribute_words(std::string_view value);

}  // namespace docproc::html
