/*
 * Keeps one small locked file for each write under way, holding the path of the folder written in,
 * and clears up after writers that died. The lock links the two halves: make takes it and holds it
 * while the note lives, the system drops it when the process ends, and tidy_abandoned_writes acts
 * only on notes it can lock itself.
 */
#include "workspace/write_notes.h"

#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/date.h"
#include "base/hash.h"
#include "base/text.h"
#include "platform/locations.h"
#include "workspace/root.h"

namespace velmar_desktop::workspace {
namespace {

constexpr std::size_t NOTE_RANDOM_BYTES = 8;
/// A note is locked within moments of its making, so one that stays unlocked this long has lost
/// its writer.
constexpr std::chrono::minutes ABANDONED_AFTER(1);
/// Far more than any path that a note holds.
constexpr std::size_t MAX_NOTE_BYTES = 64 << 10;

/// When the note's file was made or last changed.
std::optional<base::WallTime> made_at(const base::File& file) {
  struct stat status{};
  if (::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return base::WallTime(std::chrono::seconds(status.st_ctim.tv_sec) +
                        std::chrono::nanoseconds(status.st_ctim.tv_nsec));
}

}  // namespace

std::optional<fs::path> write_notes_dir() {
  const auto user = platform::user_dir();
  if (!user) return std::nullopt;
  return *user / "writes";
}

std::optional<WriteNote> WriteNote::make(const fs::path& folder) {
  const auto notes = write_notes_dir();
  // The folder must be absolute, as a later process reads it from another working directory.
  if (!folder.is_absolute() || !notes || !base::create_dirs(*notes, 0700)) return std::nullopt;
  auto path = *notes / base::to_hex(base::random_bytes(NOTE_RANDOM_BYTES));
  auto file = base::File::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!file) return std::nullopt;
  ::flock(file->descriptor(), LOCK_EX | LOCK_NB);
  const auto text = base::path_text(folder);
  // A path cut short could name another folder, so a partial note is removed.
  if (::write(file->descriptor(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return WriteNote(std::move(path), std::move(*file));
}

WriteNote::~WriteNote() {
  // Members are destroyed after this body, so the lock is still held while the name goes.
  if (file_.descriptor() >= 0) ::unlink(path_.c_str());
}

std::size_t tidy_abandoned_writes() {
  const auto notes = write_notes_dir();
  if (!notes) return 0;
  const auto old_enough = base::wall_now() - ABANDONED_AFTER;
  std::size_t taken = 0;
  for (const auto& path : base::entries_of(*notes)) {
    const auto note = base::File::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!note || ::flock(note->descriptor(), LOCK_EX | LOCK_NB) != 0) continue;
    const auto made = made_at(*note);
    // The lock alone is not enough, as make creates the file a moment before locking it. A note
    // changed at 12:00:00 is skipped at 12:00:30, when the limit is 11:59:30, and taken at
    // 12:02:00.
    if (made && *made > old_enough) continue;
    const auto folder = note->read(MAX_NOTE_BYTES);
    if (made && folder && !folder->empty()) {
      if (const auto held = base::File::open(*folder, O_RDONLY | O_DIRECTORY))
        tools::remove_abandoned_writes(*held);
    }
    // The note goes even if its folder can no longer be opened.
    if (::unlink(path.c_str()) == 0) ++taken;
  }
  return taken;
}

}  // namespace velmar_desktop::workspace
