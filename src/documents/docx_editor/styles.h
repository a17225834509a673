#pragma once

#include <optional>
#include <set>
#include <string>

#include "documents/docx_editor/word_package.h"

namespace velmar_desktop::tools::doc_edit {

/// The paragraph styles of a document. One whose styles cannot be read has none.
class Styles {
 public:
  explicit Styles(WordPackage& package);

  /// The id of the style with that name or id, in any letter case.
  std::optional<std::string> id_of(std::string_view name) const;
  bool is_heading(Node paragraph) const;

 private:
  Node root_;
  std::set<std::string_view> heading_ids_;
};

}  // namespace velmar_desktop::tools::doc_edit
