#pragma once

/// The names that a write gives a file, or a link, beside the one that it writes until it renames
/// it there, and notes of those names in a folder of the core's own. A write killed meanwhile
/// leaves its file behind; the next write in that folder takes it away, and for a folder that no
/// write reaches again, the note tells the tidy-up at start where to look. A file beside is locked
/// by its writer, so one that nobody holds is abandoned; a link cannot be locked, and is abandoned
/// when no note that a live writer holds names it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"

namespace base {

/// A new name for a file beside another, which no other name of a folder takes.
std::string temp_name();
/// Whether `name` is one that `temp_name` gives.
bool is_temp_name(std::string_view name);

/// The folder of the notes, in the user's folder of Velmar, which the file tools never reach.
/// None without a home folder.
std::optional<fs::path> write_notes_dir();

class WriteNote {
 public:
  /// Notes that a write gives the name `name` beside the file that it writes in `folder`, locked
  /// for as long as this lives. None where no note can be made: the write goes on without one.
  static std::optional<WriteNote> make(const fs::path& folder, std::string_view name);

  WriteNote(WriteNote&& other) noexcept = default;
  WriteNote& operator=(WriteNote&&) = delete;
  /// Removes the note.
  ~WriteNote();

 private:
  WriteNote(fs::path path, File file) : path_(std::move(path)), file_(std::move(file)) {}

  fs::path path_;
  File file_;
};

/// Removes from `folder` what writes which were killed left beside their names: a file that nobody
/// has locked, and a link that no live writer's note names.
void remove_abandoned_writes(const File& folder);

/// As `remove_abandoned_writes`, for the folder that holds `path`, where it can be opened.
void remove_abandoned_writes_beside(const fs::path& path);

/// Removes what killed writes left in the folders that their notes name, and the notes. A note
/// that its writer still holds, or that is younger than a minute, is left alone. Gives how many
/// notes it took.
std::size_t tidy_abandoned_writes();

}  // namespace base
