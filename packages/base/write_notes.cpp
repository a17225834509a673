#include "base/write_notes.h"

#include <chrono>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/hash.h"
#include "base/text.h"

namespace base {
namespace {

constexpr std::size_t TEMP_NAME_RANDOM_BYTES = 8;
constexpr std::string_view TEMP_START = ".velmar-";
constexpr std::string_view TEMP_END = ".tmp";
constexpr std::size_t NOTE_RANDOM_BYTES = 8;
/// A note is locked within moments of its making, so one that stays unlocked this long has lost
/// its writer.
constexpr std::chrono::minutes ABANDONED_AFTER(1);
/// Far more than any path that a note holds.
constexpr std::size_t MAX_NOTE_BYTES = 64 << 10;

/// What a note says: the folder, and the name beside that the write gives its file there. Notes
/// of older versions name only the folder.
struct Noted {
  std::string folder;
  std::string name;
};

Noted parse(std::string_view text) {
  const auto end = text.find('\0');
  if (end == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, end)), std::string(text.substr(end + 1))};
}

/// When the note's file was made or last changed.
std::optional<WallTime> made_at(const File& file) {
  struct stat status{};
  if (::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return WallTime(std::chrono::seconds(status.st_ctim.tv_sec) +
                  std::chrono::nanoseconds(status.st_ctim.tv_nsec));
}

bool same_folder(const File& folder, const fs::path& path) {
  const auto other = File::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  struct stat first{};
  struct stat second{};
  return other && ::fstat(folder.descriptor(), &first) == 0 &&
         ::fstat(other->descriptor(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

/// The names beside in `folder` that notes held by live writers name.
std::set<std::string> held_names(const File& folder) {
  std::set<std::string> held;
  const auto notes = write_notes_dir();
  if (!notes) return held;
  for (const auto& path : entries_of(*notes)) {
    const auto note = File::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // Its writer holds it for as long as its name beside may be there.
    if (!note || ::flock(note->descriptor(), LOCK_SH | LOCK_NB) == 0) continue;
    const auto text = note->read(MAX_NOTE_BYTES);
    if (!text) continue;
    auto noted = parse(*text);
    if (!noted.name.empty() && same_folder(folder, noted.folder))
      held.insert(std::move(noted.name));
  }
  return held;
}

}  // namespace

std::string temp_name() {
  return fmt::format("{}{}{}", TEMP_START, to_hex(random_bytes(TEMP_NAME_RANDOM_BYTES)), TEMP_END);
}

bool is_temp_name(std::string_view name) {
  return name.size() == TEMP_START.size() + 2 * TEMP_NAME_RANDOM_BYTES + TEMP_END.size() &&
         name.starts_with(TEMP_START) && name.ends_with(TEMP_END);
}

std::optional<fs::path> write_notes_dir() {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".velmar" / "writes";
}

std::optional<WriteNote> WriteNote::make(const fs::path& folder, std::string_view name) {
  const auto notes = write_notes_dir();
  if (!folder.is_absolute() || !notes || !create_dirs(*notes, 0700)) return std::nullopt;
  auto path = *notes / to_hex(random_bytes(NOTE_RANDOM_BYTES));
  auto file = File::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!file) return std::nullopt;
  // Waits out a tidy-up that looks at the note meanwhile: the lock is what tells it from an
  // abandoned one.
  ::flock(file->descriptor(), LOCK_EX);
  auto text = path_text(folder);
  text.push_back('\0');
  text.append(name);
  if (!file->write(text)) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return WriteNote(std::move(path), std::move(*file));
}

WriteNote::~WriteNote() {
  if (file_.descriptor() >= 0) ::unlink(path_.c_str());
}

void remove_abandoned_writes(const File& folder) {
  const int readable = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  const auto names = list_open(File(readable));
  std::optional<std::set<std::string>> held;
  for (const auto& name : names.value_or(std::vector<std::string>())) {
    if (!is_temp_name(name)) continue;
    struct stat status{};
    if (::fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      if (!held) held = held_names(folder);
      if (!held->contains(name)) ::unlinkat(folder.descriptor(), name.c_str(), 0);
      continue;
    }
    const int file =
        ::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    const File opened(file);
    struct stat named{};
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
        ::flock(file, LOCK_EX | LOCK_NB) == 0 && ::fstat(file, &status) == 0 &&
        status.st_nlink > 0 &&
        ::fstatat(folder.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == status.st_dev && named.st_ino == status.st_ino)
      ::unlinkat(folder.descriptor(), name.c_str(), 0);
  }
}

void remove_abandoned_writes_beside(const fs::path& path) {
  const auto parent = path.parent_path();
  if (const auto folder =
          File::open(parent.empty() ? fs::path(".") : parent, O_RDONLY | O_DIRECTORY | O_NONBLOCK))
    remove_abandoned_writes(*folder);
}

std::size_t tidy_abandoned_writes() {
  const auto notes = write_notes_dir();
  if (!notes) return 0;
  const auto old_enough = wall_now() - ABANDONED_AFTER;
  std::size_t taken = 0;
  for (const auto& path : entries_of(*notes)) {
    const auto note = File::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!note || ::flock(note->descriptor(), LOCK_EX | LOCK_NB) != 0) continue;
    const auto made = made_at(*note);
    if (made && *made > old_enough) continue;
    const auto text = note->read(MAX_NOTE_BYTES);
    // Gone before its folder is looked at, so that the link it names counts as abandoned there.
    if (::unlink(path.c_str()) != 0) continue;
    ++taken;
    if (!made || !text) continue;
    const auto noted = parse(*text);
    if (noted.folder.empty()) continue;
    if (const auto held = File::open(noted.folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK))
      remove_abandoned_writes(*held);
  }
  return taken;
}

}  // namespace base
