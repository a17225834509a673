#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docproc/model.h"

namespace docproc::extract::project {

namespace projection {
/// Whole sections whose heading holds a name, in any case. Other sections are not searched.
struct Sections {
  std::vector<std::string> names;
};
struct Tables {};
/// Paragraphs.
struct TextOnly {};
/// Paragraphs with an entity of one of these kinds, such as "money".
struct WithEntities {
  std::vector<std::string> kinds;
};
/// Whole sections whose heading holds a word, and paragraphs that do, in any case.
struct Keywords {
  std::vector<std::string> words;
};
/// The beginning of every section.
struct Preview {
  std::uint64_t tokens_per_section;
};
/// An outline: headings, the kinds of entities below each, and summaries of tables.
struct Structure {};
}  // namespace projection

using Projection =
    OneOf<projection::Sections, projection::Tables, projection::TextOnly, projection::WithEntities,
          projection::Keywords, projection::Preview, projection::Structure>;

/// The part of the document that a question needs, inside its sections and sheets. The source and
/// the metadata stay those of the whole.
model::ParsedDocument project(const model::ParsedDocument& document, const Projection& projection);

}  // namespace docproc::extract::project
