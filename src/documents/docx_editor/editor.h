#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace velmar_desktop::tools::doc_edit {

/// An element of the body: by its index in the outline, or by a text that only it holds.
using Target = std::variant<std::uint64_t, std::string>;
enum class Position { Before, After };
enum class Change { None, Modified, New };

/// Rows and columns count from 0. Texts named `markdown` may hold inline Markdown.
struct ReplaceText {
  enum class Scope { Body, Headers, Footers, All };
  std::string find;
  std::string replacement;
  Scope scope = Scope::Body;
  bool all = false;
};
struct SetParagraph {
  Target target;
  std::string markdown;
};
struct InsertParagraph {
  Target anchor;
  Position position;
  std::string markdown;
  /// By its name or its id; without one, the format of the text nearby.
  std::optional<std::string> style;
};
struct InsertTable {
  Target anchor;
  Position position;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};
struct EditTableCell {
  Target table;
  std::uint64_t row;
  std::uint64_t column;
  std::string markdown;
};
struct AddTableRow {
  Target table;
  /// By default the last.
  std::optional<std::uint64_t> after_row;
  std::vector<std::string> cells;
};
struct DeleteTableRow {
  Target table;
  std::uint64_t row;
};
struct AddComment {
  std::string find;
  std::string text;
};
struct DeleteComment {
  std::string id;
};

using Operation =
    std::variant<ReplaceText, SetParagraph, InsertParagraph, InsertTable, EditTableCell,
                 AddTableRow, DeleteTableRow, AddComment, DeleteComment>;

struct OutlineEntry {
  /// "PARAGRAPH", "HEADING", "LIST" or "TABLE"; empty for an element left out of an abridged
  /// outline, whose text is empty too.
  std::string_view kind;
  std::string text;
  Change change = Change::None;
};

/// A short form of a text on one line, in quotes.
std::string excerpt(std::string_view text);

struct Workbench;

/// Edits a Word document in memory and leaves alone what it is not asked to change. Indices of
/// elements and rows are those of the document as it was opened, whatever earlier operations did.
class DocxEditor {
 public:
  /// Tracks changes when `track` says so, or when the document's protection demands it.
  static Result<DocxEditor> open(std::string bytes, bool track);
  DocxEditor(DocxEditor&&) noexcept;
  ~DocxEditor();

  /// Gives a line that says what was done. After a failure the editor must be dropped.
  Result<std::string> apply(const Operation& operation);
  bool tracking() const;
  /// One entry for each element. From `abridged_from` elements on, when anything changed, only
  /// the changed elements and their neighbours are described: a long document costs little.
  std::vector<OutlineEntry> outline(std::size_t abridged_from = SIZE_MAX);
  /// The bytes of the edited package, once they have passed validation.
  Result<std::string> save();

 private:
  DocxEditor(std::unique_ptr<Workbench> bench, std::string protection);
  Result<> check_allowed(const Operation& operation) const;

  std::unique_ptr<Workbench> bench_;
  /// Empty for none.
  std::string protection_;
};

}  // namespace velmar_desktop::tools::doc_edit
