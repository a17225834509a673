#pragma once

/// How a parsed page is held. Only the HTML layer itself includes this.

#include <cstdint>
#include <span>
#include <string_view>

namespace docproc::html {

/// The nodes lie in document order, so all that is below a node follows it in one run, and its
/// text is one run of the page's text.
struct Tree {
  struct Run {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };

  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  struct Entry {
    /// Empty for a text.
    std::string_view name;
    std::uint32_t parent = 0;
    /// Just past the last node below this one.
    std::uint32_t end = 0;
    std::uint32_t depth = 0;
    Run text;
    Run attributes;
    /// Among the parent's elements, and among those of the same name; both count from 1.
    std::uint32_t position = 1;
    std::uint32_t position_of_type = 1;
    std::uint32_t child_elements = 0;
  };

  std::span<const Entry> nodes;
  std::span<const Attribute> attributes;
  std::string_view text;
};

}  // namespace docproc::html
