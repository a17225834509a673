#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "docproc/html/document.h"

namespace docproc::html {

struct SelectorProgram;

/// A CSS selector, for `Node::select`. It may have types, classes, ids, attributes with every
/// operator, the four combinators, lists, escapes, `:scope`, `:not()`, `:first-child`,
/// `:last-child`, `:nth-child()` and `:nth-of-type()`.
class Selector {
 public:
  /// For a selector from outside. None when it does not parse.
  static std::optional<Selector> parse(std::string_view text);
  /// For a selector written in the code. A fault in it is a bug, and throws.
  explicit Selector(std::string_view text) : Selector(parse(text).value()) {}

  /// `text` as the identifier that stands for it after "." or "#".
  static std::string escape(std::string_view text);
  /// The selector that leads from `scope` down to `element` and to nothing else, such as
  /// ":scope > div:nth-of-type(2) > span:nth-of-type(1)".
  static std::string path_to(Node element, Node scope);

 private:
  friend class Node;
  Selector() = default;

  std::shared_ptr<const SelectorProgram> program_;
};

}  // namespace docproc::html
