#pragma once

#include <map>
#include <string>

#include "documents/docx_editor/editor.h"
#include "documents/docx_editor/revisions.h"
#include "documents/docx_editor/word_package.h"
#include "documents/docx_writer/wordml.h"

namespace velmar_desktop::tools::doc_edit {

/// An open document, and what all kinds of edits do with it.
struct Workbench {
  Workbench(WordPackage opened, Node document_body, bool track);

  /// The paragraph or the table that the caller means.
  Result<Node> find(const Target& target) const;
  /// Puts a new paragraph or table beside `anchor`; several behind one anchor keep their order.
  void place(Node block, Node anchor, Position position);
  /// Replaces a paragraph's text by inline Markdown, in the look that most of the old text had.
  void set_text(Node paragraph, std::string_view markdown);
  /// Fills a paragraph that is new.
  Nodes append_runs(Node paragraph, std::string_view markdown, Node look);
  /// Records a change at `node`, for saving and for the outline.
  void note(Node node, Change change);
  doc_create::AddLink link_adder();

  WordPackage package;
  Node body;
  /// As the document was opened: indices stay valid while edits add to it.
  Nodes elements;
  /// The same for the rows of the tables that have been touched. A deleted row is an empty node.
  std::map<Node, Nodes> table_rows;
  Revisions revisions;
  /// By element.
  std::map<Node, Change> changes;
  /// By the element or the row that they follow.
  std::map<Node, Node> last_placed;
};

/// The paragraphs and tables of the body.
Nodes elements_of(Node body);
/// Of a paragraph; of a table, that of its cells.
std::string plain_text(Node element);
/// Gives `target` the format of `model`, without what belongs to that paragraph alone.
void copy_paragraph_format(Node target, Node model);
/// Gives a new run the properties `look`, beneath those that it has.
void apply_look(Node run, Node look);

}  // namespace velmar_desktop::tools::doc_edit
