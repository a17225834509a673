#pragma once

/// The files that Velmar keeps in a workspace's hidden folder.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "workspace/root.h"

namespace velmar_desktop::workspace {

/// The most of one of Velmar's own files that is read: a command may leave a huge or sparse file
/// there. A reader takes the first part of a larger one, a writer leaves it alone.
inline constexpr std::size_t MAX_STATE_FILE_BYTES = 16 << 20;

/// The most of a memory file (`~/.velmar/memory.md`, `.velmar/memory.md`) that is read or changed:
/// what is saved there at once is far smaller, and each file keeps only a few recaps besides.
inline constexpr std::size_t MAX_MEMORY_FILE_BYTES = 256 << 10;

/// `.velmar`
fs::path state_dir(const fs::path& workspace);
/// `.velmar/tmp`
fs::path tmp_dir(const fs::path& workspace);
fs::path scripts_dir(const fs::path& workspace);
fs::path working_memory_dir(const fs::path& workspace);
fs::path research_notes_dir(const fs::path& workspace);
fs::path active_plan_path(const fs::path& workspace);
fs::path project_memory_path(const fs::path& workspace);
fs::path project_context_path(const fs::path& workspace);
fs::path workspace_context_path(const fs::path& workspace);
fs::path documents_overview_path(const fs::path& workspace);

/// The first 8 characters of a session id, fit for a file name.
std::string session_prefix(std::string_view session_id);
/// Takes the session id or its prefix.
fs::path session_log_path(const fs::path& workspace, std::string_view session_id);
/// The last `count` lines of a session's log, joined by "\n". Empty when there is no log or it
/// cannot be read.
std::string session_log_tail(const fs::path& workspace, std::string_view session_id,
                             std::size_t count);

/// Writes one of Velmar's own files at `path`, below `workspace`, with its missing folders.
/// A folder may come with links in it, so a way that leads out of the workspace is refused. The
/// folders are reached through no link at all: commands write `.velmar/` directly, and one that
/// swapped a folder there for a link to the user's would have the user's file written.
Result<> write_state_file(const fs::path& workspace, const fs::path& path, std::string_view bytes);
/// Creates one of Velmar's own folders, with its missing parents, reached as `write_state_file`
/// reaches them: a link anywhere below the workspace fails the call.
Result<> create_state_dir(const fs::path& workspace, const fs::path& folder);
/// Appends `bytes` to one of Velmar's own files in one write, so that writers may overlap; the
/// file and its folders are made when missing, and reached as `write_state_file` reaches them. A
/// link, or a file with a second name, at the name is refused: it could be a file of the user's.
Result<> append_state_file(const fs::path& workspace, const fs::path& path, std::string_view bytes);
/// The first half of `append_state_file`: the file opened to append to, with the same refusals.
Result<base::File> open_state_file_to_append(const fs::path& workspace, const fs::path& path);
/// Removes one of Velmar's own folders with all that it holds, with the same refusals.
Result<> remove_state_dir(const fs::path& workspace, const fs::path& folder);

/// Removes one of Velmar's own files, with the same refusals. False when there was none.
Result<bool> remove_state_file(const fs::path& workspace, const fs::path& path);

/// The place of `path`, one of Velmar's scratch files below `.velmar/`, reached as
/// `write_state_file` reaches it, with its missing folders made: for a caller that writes or
/// removes it itself.
Result<tools::WriteSlot> scratch_slot(const fs::path& workspace, const fs::path& path);

/// The text of one of Velmar's own files at `path`, below `workspace`; none when it is missing.
/// A confined command may plant a link among these files, so a way that leads out of the
/// workspace is refused, as it is for the writers. Of a file larger than `limit`, the first part
/// up to it is read, and the log says so.
Result<std::optional<std::string>> find_state_file(const fs::path& workspace, const fs::path& path,
                                                   std::size_t limit = MAX_STATE_FILE_BYTES);
/// The same, where a missing file is empty.
Result<std::string> read_state_file(const fs::path& workspace, const fs::path& path,
                                    std::size_t limit = MAX_STATE_FILE_BYTES);

/// The whole text of one of Velmar's own files, for a writer that changes it or a reader of a
/// record that its first part would not make: a missing file is empty, and one larger than `limit`
/// a refusal, with a line in the log, since a change of its first part would lose the rest.
Result<std::string> whole_state_file(const fs::path& workspace, const fs::path& path,
                                     std::size_t limit = MAX_STATE_FILE_BYTES);

/// The whole lines within the first `limit` bytes of one of Velmar's own files, reached as
/// `find_state_file` reaches it, for a reader of lines that a cut one would mislead; a missing file
/// is empty. The log says so of a larger file.
Result<std::string> read_state_file_lines(const fs::path& workspace, const fs::path& path,
                                          std::size_t limit);

/// The first `bytes` of one of Velmar's own files, up to a character, reached as
/// `find_state_file` reaches it; none when it is missing. For a reader that uses no more of it,
/// so nothing is logged of the rest.
Result<std::optional<std::string>> read_state_file_start(const fs::path& workspace,
                                                         const fs::path& path, std::size_t bytes);

struct StateFileEnd {
  /// From the first whole character.
  std::string text;
  /// Of the whole file.
  std::uint64_t size;
};
/// The last `bytes` of one of Velmar's own files, reached as `find_state_file` reaches it; none
/// when it is missing.
Result<std::optional<StateFileEnd>> read_state_file_end(const fs::path& workspace,
                                                        const fs::path& path, std::size_t bytes);
/// The last `bytes` of a file of the user's own folder `~/.velmar`, reached as `read_user_file`
/// reaches it; none when nothing is there.
Result<std::optional<StateFileEnd>> read_user_file_end(const fs::path& path, std::size_t bytes);
/// Refuses a folder of Velmar's own that belongs to another account: "<folder> belongs to another
/// account". One that is missing is no refusal.
Result<> check_own_folder(const fs::path& folder);
/// The text of a file of the user's own folder `~/.velmar`, which commands may write: a link at
/// its name may be theirs, and is refused rather than followed. None when nothing is there. Of a
/// larger file, the first `limit` bytes, as `find_state_file`. Of a file or folder of another
/// account's, nothing: a refusal as `check_own_folder` gives.
Result<std::optional<std::string>> read_user_file(const fs::path& path,
                                                  std::size_t limit = MAX_STATE_FILE_BYTES);
/// The entries of one of Velmar's own folders, joined to `folder`, with the same refusal. A
/// missing folder has none. An entry may itself be a link: read it with `read_state_file`.
Result<std::vector<fs::path>> list_state_dir(const fs::path& workspace, const fs::path& folder);

/// The one lock of the process for changing such files. Hold it from the read to the write.
[[nodiscard]] std::unique_lock<std::mutex> lock_state_files();

/// Gives the text of one of Velmar's own files to `change`, and writes what that returns. A missing
/// file is empty; one that cannot be read, or is larger than `limit`, is left alone. Updates take
/// place one at a time.
Result<> update_state_file(
    const fs::path& workspace, const fs::path& path,
    const std::function<std::optional<std::string>(const std::string&)>& change,
    std::size_t limit = MAX_STATE_FILE_BYTES);

/// Gives the text of the documents overview (empty when it cannot be read or is larger than
/// `limit`) to `change`, and writes what that returns; an overview whose way leads out of the
/// workspace is refused. It holds `lock_state_files`, as every writer of the overview does.
Result<> update_documents_overview(
    const fs::path& workspace,
    const std::function<std::optional<std::string>(const std::string&)>& change,
    std::size_t limit = MAX_STATE_FILE_BYTES);

}  // namespace velmar_desktop::workspace
