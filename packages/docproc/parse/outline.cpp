/*
 * Keeps the open sections as a stack, outermost first, and moves each into its parent only once it
 * closes.
 */
#include "docproc/parse/outline.h"

namespace docproc::parse {

void Outline::open_section(std::string_view heading, std::uint8_t level) {
  close_sections(level);
  open_.push_back({std::string(heading), level});
}

void Outline::push_node(model::DocNode node) {
  (open_.empty() ? nodes_ : open_.back().children).push_back(std::move(node));
}

std::vector<model::DocNode> Outline::finish() && {
  close_sections(0);
  return std::move(nodes_);
}

void Outline::close_sections(std::uint8_t level) {
  while (!open_.empty() && open_.back().level >= level) {
    // Popped before it is placed, so that `push_node` finds the parent innermost.
    auto section = std::move(open_.back());
    open_.pop_back();
    push_node(std::move(section));
  }
}

}  // namespace docproc::parse
