#pragma once

#include <vector>

#include "docproc/model.h"

namespace docproc::parse {

/// Builds nested sections from a flat stream of headings and blocks.
class Outline {
 public:
  /// Closes the open sections of the same or a lower rank, and opens a new one.
  void open_section(std::string_view heading, std::uint8_t level);
  /// Places `node` in the innermost open section, or at the top level.
  void push_node(model::DocNode node);
  /// The top-level nodes, with every section closed.
  std::vector<model::DocNode> finish() &&;

 private:
  void close_sections(std::uint8_t level);

  std::vector<model::DocNode> nodes_;
  std::vector<model::Section> open_;
};

}  // namespace docproc::parse
