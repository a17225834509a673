/*
 * Finds the id of a paragraph style and tells headings from other paragraphs. The constructor
 * gathers the heading ids once, while id_of walks the tree at each call. Those ids are views into
 * the package's tree, so the package must outlive this object.
 */
#include "documents/docx_editor/styles.h"

#include "base/text.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

// Levels 0 to 8 make a heading; without w:outlineLvl the level reads as 9, body text.
constexpr int BODY_TEXT_LEVEL = 9;

std::string_view value_of(Node parent, const char* child) {
  return parent.child(child).attribute("w:val").value();
}

bool has_outline_level(Node owner) {
  return owner.child("w:pPr").child("w:outlineLvl").attribute("w:val").as_int(BODY_TEXT_LEVEL) <
         BODY_TEXT_LEVEL;
}

}  // namespace

Styles::Styles(WordPackage& package) : root_(package.root_of_kind("styles").value_or(Node())) {
  for (const auto style : root_.children("w:style")) {
    const auto name = base::to_ascii_lower(value_of(style, "w:name"));
    if (name == "title" || name.starts_with("heading ") || has_outline_level(style)) {
      heading_ids_.insert(style.attribute("w:styleId").value());
    }
  }
}

std::optional<std::string> Styles::id_of(std::string_view name) const {
  for (const auto style : root_.children("w:style")) {
    const std::string id = style.attribute("w:styleId").value();
    const bool named = base::equals_ignore_ascii_case(name, id) ||
                       base::equals_ignore_ascii_case(name, value_of(style, "w:name"));
    // A character style of that name is passed over, and the search goes on.
    if (named && style.attribute("w:type").value() == std::string_view("paragraph")) return id;
  }
  return std::nullopt;
}

bool Styles::is_heading(Node paragraph) const {
  return has_outline_level(paragraph) ||
         heading_ids_.contains(value_of(paragraph.child("w:pPr"), "w:pStyle"));
}

}  // namespace velmar_desktop::tools::doc_edit
