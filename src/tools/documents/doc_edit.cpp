#include "tools/documents/doc_edit.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"
#include "embedded/tools/doc_edit.json.h"
#include "tools/documents/doc_edit_input.h"
#include "workspace/file_history.h"
#include "workspace/paths.h"
#include "workspace/read_only.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::doc_edit");

/// From this many elements on, only the changed ones and their neighbours are shown.
constexpr std::size_t LONG_OUTLINE = 100;
/// The document is held whole with its edited copy. A larger one, which may be a sparse file that
/// cost a command nothing, is not read: more than Office itself opens.
constexpr std::size_t MAX_EDITED_BYTES = std::size_t{1} << 30;

std::string outline_text(DocxEditor& editor) {
  const auto entries = editor.outline(LONG_OUTLINE);
  const bool abridged = std::ranges::any_of(entries, [](const auto& e) { return e.kind.empty(); });
  auto text = fmt::format("Outline ({} elements{}):", entries.size(),
                          abridged ? ", only the changed ones and their neighbours" : "");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind.empty()) continue;
    text += fmt::format("\n[{}] {} {}", i, entries[i].kind, excerpt(entries[i].text));
    if (entries[i].change != Change::None)
      text += entries[i].change == Change::New ? " <-- NEW" : " <-- MODIFIED";
  }
  return text;
}

Result<std::string> apply_all(DocxEditor& editor, std::span<const Json> operations) {
  std::string lines;
  for (std::size_t number = 1; const auto& input : operations) {
    const auto operation = read_operation(input);
    const auto done = operation ? editor.apply(*operation) : std::unexpected(operation.error());
    if (!done) {
      return fail("Operation {} ({}) failed: {}. The file was not changed.", number,
                  base::string_or(input, "type", "no type"), done.error());
    }
    lines += fmt::format("  {}. {}\n", number++, *done);
  }
  return lines;
}

Result<> commit(const WriteSlot& slot, std::string_view before, std::string_view after,
                const ToolContext& context) {
  // Steps of a plan run side by side, and the later of two edits would undo the earlier.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  // A byte more than before is enough to tell.
  if (slot.read(before.size() + 1) != before)
    return std::unexpected("The file changed while it was being edited. Try again.");
  if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED);

  // The backup and the new bytes each wait for the disk, so they are written side by side; the
  // new file takes the old one's place only once the backup is done.
  std::optional<Result<std::optional<fs::path>>> backup;
  std::optional<base::FileResult<StagedWrite>> staged;
  base::parallel_for(2, 2, [&](std::size_t task) {
    if (task == 0) {
      auto source = slot.open_existing(O_RDONLY);
      backup = source ? file_history::backup_open_file(std::move(*source), slot.path,
                                                       context.workspace, context.file_history,
                                                       "doc_edit", context.conversation_id)
                      : Result<std::optional<fs::path>>(std::unexpected(source.error()));
    } else {
      staged.emplace(slot.stage(after));
    }
  });
  if (!*backup) {
    LOG.warn("[file_history] backup failed for {}: {}", base::path_text(slot.path),
             backup->error());
    return std::unexpected(file_history::not_changed(slot.path, backup->error()));
  }
  auto file = TRY(with_context(std::move(*staged), "Failed to write file"));
  return with_context(file.commit(), "Failed to write file");
}

Result<std::string> read_document(const WriteSlot& slot) {
  const auto too_large = [] {
    return fail("Failed to read file: larger than {} MB", MAX_EDITED_BYTES >> 20);
  };
  // Its size first, so that a huge one is not read up to the bound; then the bound, as it may
  // grow meanwhile.
  if (const auto info = slot.existing(); info && info->size > MAX_EDITED_BYTES) return too_large();
  auto bytes = TRY(with_context(slot.read(MAX_EDITED_BYTES + 1), "Failed to read file"));
  if (bytes.size() > MAX_EDITED_BYTES) return too_large();
  return bytes;
}

Result<std::string> edit(const WriteSlot& slot, std::span<const Json> operations, bool track,
                         const ToolContext& context) {
  const auto name = base::path_text(slot.path.filename());
  const auto before = TRY(read_document(slot));
  auto editor = TRY(with_context(DocxEditor::open(before, track), "Cannot open " + name));
  if (operations.empty()) return outline_text(editor);

  const auto changes = TRY(apply_all(editor, operations));
  const auto after = TRY(with_context(editor.save(), "The file was not changed"));
  // The outline reads only the edited tree, while the commit mostly waits for the disk.
  Result<> committed;
  std::string outline;
  base::parallel_for(2, 2, [&](std::size_t task) {
    if (task == 0) {
      committed = commit(slot, before, after, context);
    } else {
      outline = outline_text(editor);
    }
  });
  TRY(std::move(committed));
  return fmt::format("Edited {}{}.\nChanges:\n{}\n{}", name,
                     editor.tracking() ? " with tracked changes" : "", changes, outline);
}

}  // namespace

Json DocEdit::definition() const {
  return load_definition(embedded::tools_doc_edit_json);
}

ToolResult DocEdit::execute(const Json& input, const ToolContext& context) const {
  const auto file_path = base::get_string(input, "file_path");
  if (!file_path) return fail("Missing required parameter: file_path");
  if (!base::member(input, "operations").is_array())
    return fail("Missing required parameter: operations");
  const auto operations = base::get_array(input, "operations");

  const auto [path, note] = TRY(validate_path(*file_path, context.workspace));
  if (!base::equals_ignore_ascii_case(base::extension(path), "docx"))
    return fail("doc_edit edits only .docx files: {}", *file_path);
  if (context.read_only && !operations.empty()) TRY(check_read_only_write(path, context.workspace));

  const bool undo =
      operations.size() == 1 && base::get_string(operations.front(), "type") == "undo";
  const bool track = base::get_bool(input, "track").value_or(false);
  // The file is reached through its folder's handle from here on, so that a link swapped in
  // after the check leads nowhere else.
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  const auto slot = TRY(with_context(root.slot(path, false), "Failed to read file"));
  if (!operations.empty()) TRY(slot.check_owner_may_write("Error writing file"));
  const auto answer =
      TRY(undo ? file_history::restore_file(slot, context.workspace, context.file_history,
                                            context.conversation_id)
               : edit(slot, operations, track, context));
  return ToolResult::success(note ? fmt::format("{}\n{}", *note, answer) : answer);
}

}  // namespace velmar_desktop::tools::doc_edit
