#pragma once

/// Notes, in a folder of the core's own, of the writes that give a file a name beside the one
/// they write while they run. A write killed then leaves that file behind; the next write in its
/// folder takes it away, and for a folder that no write reaches again, the note tells the tidy-up
/// at start where to look.

#include <cstddef>
#include <optional>

#include "base/files.h"

namespace velmar_desktop::workspace {

/// The folder of the notes, which the file tools never reach. None without a home folder.
std::optional<fs::path> write_notes_dir();

class WriteNote {
 public:
  /// Notes that a write in `folder` is under way, locked for as long as this lives. None where no
  /// note can be made: the write goes on without one.
  static std::optional<WriteNote> make(const fs::path& folder);

  WriteNote(WriteNote&& other) noexcept = default;
  WriteNote& operator=(WriteNote&&) = delete;
  /// Removes the note.
  ~WriteNote();

 private:
  WriteNote(fs::path path, base::File file) : path_(std::move(path)), file_(std::move(file)) {}

  fs::path path_;
  base::File file_;
};

/// Removes the files that killed writes left beside their names in the folders that their notes
/// name, and the notes. A note that its writer still holds, or that is younger than a minute, is
/// left alone. Gives how many notes it took.
std::size_t tidy_abandoned_writes();

}  // namespace velmar_desktop::workspace
