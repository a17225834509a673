#pragma once

#include <map>
#include <set>
#include <string>

#include "base/zip.h"
#include "documents/docx_editor/tree.h"
#include "documents/package/relationships.h"

namespace velmar_desktop::tools::doc_edit {

/// A `.docx` package whose parts are parsed on demand. Only the parts that are marked as changed
/// are written anew; every other entry keeps its bytes.
class WordPackage {
 public:
  static Result<WordPackage> open(std::string bytes);

  const std::string& main_part() const { return main_part_; }
  /// The names of the document's parts of one kind, such as "header".
  std::vector<std::string> related(std::string_view kind) const;
  /// The root element of a part, with the prefix "w" for Word's namespace.
  Result<Node> root(const std::string& part);
  /// The root of the document's one part of that kind; an empty node when it has none.
  Result<Node> root_of_kind(std::string_view kind);
  /// Adds an empty part of that kind, whose root element has the same name.
  Result<Node> add_part(std::string_view kind);
  /// Relates the document to an address, and gives the id.
  std::string add_link(std::string_view address);

  /// Marks the part that holds `node`.
  void mark_changed(Node node);
  /// The parts marked as changed, written out; the new relationships are stored first.
  Result<std::vector<base::ZipEntry>> changed_parts();
  /// The package with `parts` in place of their old entries.
  Result<std::string> pack(const std::vector<base::ZipEntry>& parts) const;

 private:
  WordPackage(std::string bytes, base::ZipReader archive);
  Result<Node> parse(const std::string& part, std::string_view xml);
  std::string relate(package::Relationship relationship);
  Result<> store_new_relationships();

  std::string bytes_;
  base::ZipReader archive_;
  std::string main_part_;
  std::vector<package::Relationship> relationships_;
  std::string new_relationships_xml_;
  std::map<std::string, pugi::xml_document> trees_;
  std::set<Node> changed_;
};

}  // namespace velmar_desktop::tools::doc_edit
