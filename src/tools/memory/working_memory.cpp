/*
 * Keeps text notes as one file per key in the working-memory folder and serves the write, read,
 * append, clear and list actions on them. execute picks the action, and note_path turns the key
 * into a file name for each action that takes one. Writing, appending, clearing and listing hold
 * the state-file lock while they touch the folder; reading does not take it here. write_note and
 * list_notes are also open to other code and take the lock themselves.
 */
#include "tools/memory/working_memory.h"

#include "base/text.h"
#include "tools/input.h"
#include "tools/memory/research_notes.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::working_memory {
namespace {

constexpr std::string_view NOTE_SUFFIX = ".md";

Result<> create_folder(const fs::path& root) {
  return with_context(workspace::create_state_dir(root, workspace::working_memory_dir(root)),
                      "Failed to create working_memory dir");
}

ToolResult write(const Json& input, const fs::path& root) {
  const auto key = TRY(required_string(input, "key"));
  const auto content = TRY(required_string(input, "content"));
  TRY(write_note(root, key, content));
  return ToolResult::success(
      fmt::format("Written {} chars to working_memory[{}]", content.size(), key));
}

ToolResult read(const Json& input, const fs::path& root) {
  const auto key = TRY(required_string(input, "key"));
  // Two outcomes are kept apart: a failed read returns from TRY with its error, while a note that
  // is not there arrives as an empty optional and gets its own message.
  auto text =
      TRY(with_context(workspace::find_state_file(root, note_path(root, key)), "Failed to read"));
  if (!text) return fail("No note found with key: {}", key);
  return ToolResult::success(std::move(*text));
}

ToolResult append(const Json& input, const fs::path& root) {
  const auto key = TRY(required_string(input, "key"));
  const auto content = TRY(required_string(input, "content"));
  const auto path = note_path(root, key);

  // Held from the read to the write. Without it, another writer that takes this lock could change
  // the note in between, and its text would be overwritten by the older copy.
  const auto lock = workspace::lock_state_files();
  TRY(create_folder(root));
  // A note too large to read whole is left as it is, rather than cut to the part that was read.
  auto text = TRY(with_context(workspace::whole_state_file(root, path), "Failed to read"));
  // The newline goes only between parts, so a note never starts with a blank line of its own
  // making: "a" with "b" appended becomes "a\nb", 3 in total.
  if (!text.empty()) text += '\n';
  text += content;
  TRY(with_context(workspace::write_state_file(root, path, text), "Failed to append"));
  return ToolResult::success(
      fmt::format("Appended {} chars to working_memory[{}] (total: {} chars)", content.size(), key,
                  text.size()));
}

// Clearing a key that has no note is a success with a different message, so repeating the call
// does no harm.
ToolResult clear(const Json& input, const fs::path& root) {
  const auto key = TRY(required_string(input, "key"));
  const auto lock = workspace::lock_state_files();
  const bool existed = TRY(
      with_context(workspace::remove_state_file(root, note_path(root, key)), "Failed to clear"));
  return ToolResult::success(existed ? fmt::format("Cleared working_memory[{}]", key)
                                     : fmt::format("Note '{}' did not exist", key));
}

ToolResult list(const fs::path& root) {
  auto notes = Json::array();
  for (const auto& note : TRY(list_notes(root)))
    notes.push_back({{"key", note.key}, {"size_bytes", note.size_bytes}});
  // An empty folder is answered with a sentence, not with JSON of count 0.
  if (notes.empty()) return ToolResult::success("No working memory notes yet.");
  return ToolResult::success(base::dump(Json{{"count", notes.size()}, {"notes", notes}}));
}

}  // namespace

// Separators go first, then "..", each replaced by one underscore: "../a/b" becomes ".._a_b" and
// then "__a_b.md". Different keys can share a file, as "a/b" and "a_b" do, and list_notes shows
// the key in its replaced form. Every access to a note must come through here, or it would look
// for another file.
fs::path note_path(const fs::path& workspace, std::string_view key) {
  std::string name(key);
  for (const auto* unsafe : {"/", "\\", ".."}) name = base::replace_all(name, unsafe, "_");
  return workspace::working_memory_dir(workspace) / name.append(NOTE_SUFFIX);
}

Result<> write_note(const fs::path& workspace, std::string_view key, std::string_view content) {
  const auto lock = workspace::lock_state_files();
  TRY(create_folder(workspace));
  return with_context(workspace::write_state_file(workspace, note_path(workspace, key), content),
                      "Failed to write");
}

Result<std::vector<NoteEntry>> list_notes(const fs::path& workspace) {
  // While the lock is held, no writer has a temporary file in the folder.
  const auto lock = workspace::lock_state_files();
  std::vector<NoteEntry> notes;
  const auto folder = workspace::working_memory_dir(workspace);
  for (const auto& path :
       TRY(with_context(workspace::list_state_dir(workspace, folder), "Failed to list notes"))) {
    const auto info = base::link_info(path);
    // An entry whose details cannot be read is left out; the rest of the list is still returned.
    if (!info) continue;
    const auto name = base::path_text(path.filename());
    // Undoes the suffix that note_path added. A file without it is listed under its full name.
    notes.push_back(
        {std::string(base::strip_suffix(name, NOTE_SUFFIX).value_or(name)), info->size});
  }
  return notes;
}

ToolResult WorkingMemory::execute(const Json& input, const ToolContext& context) {
  // Tested before "action" is required, so a research request is passed on whatever its action
  // says, or if it has none.
  if (base::get_string(input, "format") == "research")
    return research_notes::ResearchNotes::execute(input, context);
  const auto action = TRY(required_string(input, "action"));
  if (action == "write" || action == "save") return write(input, context.workspace);
  if (action == "read" || action == "get") return read(input, context.workspace);
  if (action == "append" || action == "add") return append(input, context.workspace);
  if (action == "clear") return clear(input, context.workspace);
  if (action == "list") return list(context.workspace);
  return fail("Unknown action: {}. Use write, read, append, list, or clear.", action);
}

}  // namespace velmar_desktop::tools::working_memory
