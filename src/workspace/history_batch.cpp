#include "workspace/history_batch.h"

#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/text.h"

namespace velmar_desktop::tools::file_history {
namespace {

constexpr std::size_t BATCH_RANDOM_BYTES = 8;

/// Removes every name in the folder `folder`, held open as `held`, and the folder itself from
/// `store`.
void remove_folder(const fs::path& store, const fs::path& folder, const base::File& held) {
  for (const auto& path : base::entries_of(folder))
    ::unlinkat(held.descriptor(), path.filename().c_str(), 0);
  ::unlinkat(AT_FDCWD, (store / folder.filename()).c_str(), AT_REMOVEDIR);
}

/// Whether `a` and `b` name one file.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat first{};
  struct stat second{};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

base::FileResult<Batch> Batch::open(const fs::path& store) {
  while (true) {
    auto path = store / fmt::format("{}{}", BATCH_PREFIX,
                                    base::to_hex(base::random_bytes(BATCH_RANDOM_BYTES)));
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(base::FileError::from_errno(errno));
    }
    auto folder = TRY(base::File::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat status{};
    // A tidy-up may have found it unlocked, and so abandoned, before the lock was taken.
    if (::flock(folder.descriptor(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstat(folder.descriptor(), &status) == 0 && status.st_nlink > 0)
      return Batch(std::move(path), std::move(folder));
  }
}

Batch::~Batch() {
  if (folder_.descriptor() < 0) return;
  remove_folder(path_.parent_path(), path_, folder_);
}

std::size_t remove_abandoned_batches(const fs::path& store,
                                     const std::vector<ManifestEntry>& entries, bool keep_names) {
  std::set<std::string_view> named;
  for (const auto& entry : entries) named.insert(entry.backup_filename);
  std::size_t removed = 0;
  for (const auto& folder : base::entries_of(store)) {
    if (!folder.filename().string().starts_with(BATCH_PREFIX)) continue;
    const auto held = base::File::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // Locked by a writer that lives.
    if (!held || ::flock(held->descriptor(), LOCK_EX | LOCK_NB) != 0) continue;
    for (const auto& copy : base::entries_of(folder)) {
      const auto name = copy.filename().string();
      // Killed after the manifest named it: its name in the store stays.
      if (keep_names || named.contains(name)) continue;
      const auto in_store = store / name;
      if (same_file(copy, in_store)) ::unlink(in_store.c_str());
      ++removed;
    }
    remove_folder(store, folder, *held);
  }
  return removed;
}

}  // namespace velmar_desktop::tools::file_history
