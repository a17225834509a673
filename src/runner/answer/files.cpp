/*
 * Saves answers as files in the workspace, along two paths that share the choice of folder.
 * create_file_from_block() converts the block's content and replaces an existing file after
 * backing it up; save_new_answer() only ever creates, and leaves a taken name alone. Both write
 * through a slot of the opened workspace root.
 */
#include "runner/answer/files.h"

#include "base/text.h"
#include "runner/answer/markdown.h"
#include "runner/run_log.h"
#include "workspace/file_history.h"
#include "workspace/paths.h"
#include "workspace/root.h"

namespace velmar_desktop::agent::runner {
namespace {

Result<fs::path> answer_path(const fs::path& name, const fs::path& workspace) {
  // The first folder that exists wins: with `reports` and `output` present, `a.md` becomes
  // `reports/a.md`. None of them is created for this.
  for (const auto* folder : {"docs", "reports", "output"}) {
    if (base::is_dir(workspace / folder)) {
      return tools::validate_write_path((folder / name).native(), workspace);
    }
  }
  return tools::validate_write_path(name.native(), workspace);
}

Result<std::string> bytes_of(const ParsedFileBlock& block) {
  // The content of an `xlsx` block is stored as the text it is, under the `csv` name that
  // create_file_from_block() gives it; only `docx` is converted.
  if (base::is_one_of(block.format, {"md", "csv", "xlsx"})) return block.content;
  if (block.format != "docx") return fail("Unsupported format: {}", block.format);
  return tools::doc_create::generate_docx(parse_markdown_to_docblocks(block.content), "default",
                                          std::nullopt, std::nullopt);
}

}  // namespace

Result<WrittenFile> create_file_from_block(const ParsedFileBlock& block, const fs::path& workspace,
                                           const tools::file_history::FileHistoryConfig& history,
                                           const std::optional<std::string>& conversation_id) {
  fs::path name = block.path;
  if (block.format == "xlsx") name.replace_extension("csv");  // That is what its content is.
  const auto path = TRY(answer_path(name, workspace));
  const auto target = TRY(tools::resolve_write_target(path));
  // Conversion comes before the workspace is opened, so an unsupported format fails early.
  const auto bytes = TRY(bytes_of(block));

  const auto root = TRY(tools::WorkspaceRoot::open(workspace));
  const auto slot = TRY(with_context(root.slot(target, true), "mkdir"));
  TRY(slot.check_owner_may_write("Error writing file"));
  if (auto source = slot.open_existing(O_RDONLY)) {
    const auto backup = tools::file_history::backup_open_file(
        std::move(*source), slot.path, workspace, history, "edit", conversation_id);
    // The write below would destroy the only copy of the old content, so a failed backup ends the
    // call.
    if (!backup) {
      LOG.warn("[file_history] backup failed for {}: {}", base::path_text(target), backup.error());
      return std::unexpected(tools::file_history::not_changed(target, backup.error()));
    }
  }
  TRY(with_context(slot.write(bytes), "write"));
  // The path is the validated one, not `target`, and the size counts the converted bytes, not the
  // block's text.
  return WrittenFile{path, bytes.size()};
}

Result<std::optional<fs::path>> save_new_answer(std::string_view answer, std::string_view name,
                                                const fs::path& workspace) {
  const auto path = TRY(answer_path(name, workspace));
  const auto root = TRY(tools::WorkspaceRoot::open(workspace));
  // Whatever stands at the name, a link too, is kept.
  const auto folder = TRY(tools::resolve_write_target(path.parent_path()));
  const auto slot = TRY(root.slot(folder / path.filename(), false));
  const auto created = slot.create(answer);
  if (created) return path;
  // create() itself reports a taken name, so no separate check can go stale before the write. The
  // empty success sets this case apart from real failures.
  if (created.error().kind == base::FileError::Kind::AlreadyExists) return std::nullopt;
  return std::unexpected(created.error());
}

}  // namespace velmar_desktop::agent::runner
