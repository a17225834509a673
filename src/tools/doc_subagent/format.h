#pragma once

/// The two kinds of file that the sub-agent works on, and what differs between them.

#include <variant>

#include "base/files.h"
#include "documents/snapshot/context.h"
#include "documents/snapshot/diff.h"

namespace velmar_desktop::tools::doc_subagent {

enum class DocFormat { Xlsx, Docx };
/// Whether a script starts from an empty file or from the existing one.
enum class ScriptMode { Create, Edit };

/// By the extension, in any letter case; ".xlsm" is a workbook. The refusal names `tool`.
Result<DocFormat> format_of(const fs::path& file, std::string_view tool);
/// "xlsx" or "docx"
std::string_view name_of(DocFormat format);
/// "create" or "edit"
std::string_view name_of(ScriptMode mode);
std::string_view system_prompt(DocFormat format, ScriptMode mode);

class Snapshot {
 public:
  /// `file` is read beneath `workspace`, so that a link swapped in since its check leads nowhere.
  static Result<Snapshot> take(const fs::path& file, DocFormat format, const fs::path& workspace);

  /// Null for the other format.
  const snapshot::XlsxSnapshot* workbook() const { return std::get_if<0>(&content_); }
  const snapshot::DocxSnapshot* document() const { return std::get_if<1>(&content_); }

  /// Without a cell, or without any text.
  bool is_blank() const;
  /// The text that the model reads.
  std::string describe(const snapshot::Focus& focus = {}) const;
  /// `after` has the same format.
  snapshot::FileDiff changes_to(const Snapshot& after) const;

 private:
  using Content = std::variant<snapshot::XlsxSnapshot, snapshot::DocxSnapshot>;
  explicit Snapshot(Content content) : content_(std::move(content)) {}

  Content content_;
};

/// The document at `file`, opened beneath `workspace` through no link, and a path that names that
/// very file: commands write `.velmar/`, and one beside may swap a name for a link at any moment.
struct OpenedDocument {
  base::File file;
  fs::path path;
};
Result<OpenedDocument> open_document(const fs::path& file, const fs::path& workspace);

/// Fails for a broken package, or one that cannot be opened as `open_document` does; otherwise
/// gives the validator's warnings.
Result<std::optional<std::string>> check_integrity(const fs::path& file, DocFormat format,
                                                   const fs::path& workspace);

}  // namespace velmar_desktop::tools::doc_subagent
