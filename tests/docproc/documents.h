/*
 * Builds the documents that the tests work on and turns lists of results into comparable strings.
 */
#pragma once

#include <gmock/gmock.h>

#include "docproc/parse/markdown.h"
#include "docproc/render.h"

namespace docproc::testing_support {

inline model::ParsedDocument md(std::string_view text) {
  return parse::markdown::parse_markdown(text, {});
}

inline model::ParsedDocument document_of(std::vector<model::DocNode> nodes) {
  // Sets the nodes alone, so the metadata, such as the word count that md fills in, keeps its
  // defaults.
  return {.nodes = std::move(nodes)};
}

inline std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  while (times-- > 0) out += text;
  return out;
}

/// One text for each element, to compare a whole list at once.
template <class List, class Show>
std::vector<std::string> each(const List& list, const Show& show) {
  std::vector<std::string> texts;
  // std::invoke lets a member pointer such as &Node::text serve as well as a lambda.
  for (const auto& element : list) texts.emplace_back(std::invoke(show, element));
  return texts;
}

}  // namespace docproc::testing_support
