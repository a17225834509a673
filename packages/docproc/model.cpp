/*
 * Gives the document model its printed forms and the step from a node to its children, on which
 * the recursive walks rest. Nothing here keeps state, and the summary of a section's entities is
 * built from the kind names.
 */
#include "docproc/model.h"

#include <algorithm>
#include <array>

#include "base/number.h"
#include "base/text.h"

namespace docproc::model {

std::string_view name(DocumentFormat format) {
  // Indexed by the enumerator's value, so the entries must keep the enum's order and grow with it;
  // a missing one would mean a read past the array.
  constexpr std::array NAMES{"Docx", "Xlsx", "Pdf", "Markdown", "Csv", "Html"};
  return NAMES[std::to_underlying(format)];
}

std::string_view name(EntityKind kind) {
  constexpr std::array NAMES{"date",  "money", "percentage", "email",
                             "phone", "url",   "number",     "reference"};
  return NAMES[std::to_underlying(kind)];
}

std::string CellValue::to_string() const {
  return match(
      [](const cell::Text& text) { return text.value; },
      // Zero is printed without its sign.
      [](const cell::Number& number) {
        return base::format_double(number.value == 0 ? 0 : number.value);
      },
      [](const cell::Bool& flag) { return std::string(flag.value ? "TRUE" : "FALSE"); },
      [](const cell::Date& date) { return date.value; },
      [](const cell::Percent& share) { return base::format_fixed(share.value * 100, 1) + "%"; },
      [](const cell::Empty&) { return std::string(); });
}

// The span looks into the node's own vector, so it holds only while the node lives and that vector
// is unchanged.
Nodes DocNode::children() const {
  if (const auto* section = as<Section>()) return section->children;
  if (const auto* sheet = as<Sheet>()) return sheet->children;
  return {};
}

std::string NodePath::to_string() const {
  return base::join(headings, " > ");
}

std::vector<std::string> entity_kind_names(const Section& section) {
  std::vector<std::string> names;
  // Direct children only: paragraphs of a subsection do not count.
  for (const auto& child : section.children) {
    const auto* paragraph = child.as<Paragraph>();
    if (paragraph == nullptr) continue;
    for (const auto& entity : paragraph->entities) {
      const auto kind = name(entity.kind);
      if (std::ranges::find(names, kind) == names.end()) names.emplace_back(kind);
    }
  }
  return names;
}

}  // namespace docproc::model
