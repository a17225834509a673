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

/// Removes every name in the folder `name` of the store, held open as `held`, and the folder.
void remove_folder(const base::File& store, const std::string& name, const base::File& held) {
  for (const auto& entry : base::list_open(held).value_or(std::vector<std::string>()))
    ::unlinkat(held.descriptor(), entry.c_str(), 0);
  ::unlinkat(store.descriptor(), name.c_str(), AT_REMOVEDIR);
}

/// Whether the name `a` of the folder `in_a` and the name `b` of `in_b` name one file.
bool same_file(const base::File& in_a, const std::string& a, const base::File& in_b,
               const std::string& b) {
  struct stat first{};
  struct stat second{};
  return ::fstatat(in_a.descriptor(), a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(in_b.descriptor(), b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

base::FileResult<Batch> Batch::open(const Store& store) {
  auto held_store = TRY(duplicate(store.folder));
  while (true) {
    auto name =
        fmt::format("{}{}", BATCH_PREFIX, base::to_hex(base::random_bytes(BATCH_RANDOM_BYTES)));
    if (::mkdirat(store.folder.descriptor(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(base::FileError::from_errno(errno));
    }
    auto folder = TRY(base::File::open_at(store.folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat status{};
    // A tidy-up may have found it unlocked, and so abandoned, before the lock was taken.
    if (::flock(folder.descriptor(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstat(folder.descriptor(), &status) == 0 && status.st_nlink > 0) {
      auto path = store.path / name;
      return Batch(std::move(path), std::move(name), std::move(held_store), std::move(folder));
    }
  }
}

Batch::~Batch() {
  if (folder_.descriptor() < 0) return;
  remove_folder(store_, name_, folder_);
}

std::size_t remove_abandoned_batches(const Store& store, const std::vector<ManifestEntry>& entries,
                                     bool keep_names) {
  std::set<std::string_view> named;
  for (const auto& entry : entries) named.insert(entry.backup_filename);
  std::size_t removed = 0;
  for (const auto& folder : base::list_open(store.folder).value_or(std::vector<std::string>())) {
    if (!folder.starts_with(BATCH_PREFIX)) continue;
    const auto held =
        base::File::open_at(store.folder, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // Locked by a writer that lives.
    if (!held || ::flock(held->descriptor(), LOCK_EX | LOCK_NB) != 0) continue;
    for (const auto& name : base::list_open(*held).value_or(std::vector<std::string>())) {
      // Killed after the manifest named it: its name in the store stays.
      if (keep_names || named.contains(name)) continue;
      if (same_file(*held, name, store.folder, name))
        ::unlinkat(store.folder.descriptor(), name.c_str(), 0);
      ++removed;
    }
    remove_folder(store.folder, folder, *held);
  }
  return removed;
}

}  // namespace velmar_desktop::tools::file_history
