#include "workspace/history_manifest.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/date.h"
#include "base/log.h"
#include "base/record.h"
#include "base/text.h"
#include "platform/locations.h"
#include "workspace/layer_file.h"

namespace velmar_desktop::tools::file_history {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::file_history");
constexpr const char* MANIFEST_NAME = "manifest.json";
constexpr const char* LOCK_NAME = "manifest.lock";
/// What the system's reader says of such text.
constexpr std::string_view INVALID_UTF8 = "stream did not contain valid UTF-8";

/// Scripts may write the manifest, and its names are deleted and copied from.
bool leaves_store(const ManifestEntry& entry) {
  return base::is_one_of(entry.backup_filename, {"", ".", ".."}) ||
         entry.backup_filename.contains('/');
}

OrderedJson to_json(const ManifestEntry& entry) {
  return {{"backup_filename", entry.backup_filename},
          {"original_path", entry.original_path},
          {"workspace", entry.workspace},
          {"reason", entry.reason},
          {"timestamp", entry.timestamp},
          {"size_bytes", entry.size_bytes},
          {"conversation_id", base::or_null<OrderedJson>(entry.conversation_id)}};
}

base::FileResult<> copy_content(const base::File& from, const base::File& to, mode_t permissions) {
  struct stat status{};
  if (::fstat(from.descriptor(), &status) != 0)
    return std::unexpected(base::FileError::from_errno(errno));
  TRY(workspace::copy_sparse(from, to, status.st_size));
  if (::fchmod(to.descriptor(), permissions) != 0 || ::fsync(to.descriptor()) != 0) {
    return std::unexpected(base::FileError::from_errno(errno));
  }
  return {};
}

}  // namespace

Result<ManifestEntry> ManifestEntry::decode(const OrderedJson& value) {
  const auto record =
      TRY(base::Record::open(value, "ManifestEntry",
                             {"backup_filename", "original_path", "workspace", "reason",
                              "timestamp", "size_bytes", "conversation_id"}));
  ManifestEntry entry;
  TRY(record.read("backup_filename", entry.backup_filename));
  TRY(record.read("original_path", entry.original_path));
  TRY(record.read("workspace", entry.workspace));
  TRY(record.read("reason", entry.reason));
  TRY(record.read("timestamp", entry.timestamp));
  TRY(record.read("size_bytes", entry.size_bytes));
  TRY(record.read("conversation_id", entry.conversation_id));
  return entry;
}

namespace {

constexpr std::string_view STORE_NAME = "file_history";

/// The store's path, and the folder held open once it was checked; none where it is not made yet.
/// In a home folder that others may write, another account could have made `~/.velmar` or the
/// store first: it would read the copies of the user's files, and write what a restore puts into
/// them. A link in the store's place is refused: it would lead the copies elsewhere.
Result<std::pair<fs::path, std::optional<base::File>>> checked_store() {
  const auto user_dir = platform::user_dir();
  if (!user_dir) return fail("Cannot determine home directory");
  auto store = *user_dir / STORE_NAME;
  const auto above = TRY(platform::open_user_dir());
  if (!above) return std::pair{std::move(store), std::nullopt};
  auto folder = base::File::open_at(*above, STORE_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder && folder.error().kind == base::FileError::Kind::NotFound)
    return std::pair{std::move(store), std::nullopt};
  if (!folder) {
    const auto& why = folder.error().message;
    const bool linked = why == base::os_error(ELOOP) || why == base::os_error(ENOTDIR);
    return fail("{} {}", base::path_text(store),
                linked ? "is no folder of its own" : folder.error().message);
  }
  TRY(platform::check_own_folder(*folder, store));
  return std::pair{std::move(store), std::move(*folder)};
}

}  // namespace

Result<fs::path> history_dir() {
  return TRY(checked_store()).first;
}

Result<std::optional<base::File>> open_history_dir() {
  return TRY(checked_store()).second;
}

Result<std::optional<Store>> open_store() {
  auto [path, folder] = TRY(checked_store());
  if (!folder) return std::nullopt;
  return Store{std::move(path), std::move(*folder)};
}

Result<Store> make_store() {
  const auto path = TRY(history_dir());
  auto above = TRY(platform::open_user_dir());
  if (!above) {
    TRY(with_context(base::create_dirs(path.parent_path(), 0700), "Failed to create history dir"));
    above = TRY(platform::open_user_dir());
  }
  if (!above) return fail("Failed to create history dir: {}", base::os_error(ENOENT));
  if (::mkdirat(above->descriptor(), std::string(STORE_NAME).c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Failed to create history dir: {}", base::os_error(errno));
  // Checked again once made: another account may have made it meanwhile.
  auto store = TRY(open_store());
  if (!store) return fail("Failed to create history dir: {}", base::os_error(ENOENT));
  return std::move(*store);
}

base::FileResult<base::File> duplicate(const base::File& file) {
  const int copy = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(base::FileError::from_errno(errno));
  return base::File(copy);
}

std::string time_prefix(base::WallTime time) {
  return base::format_local(time, "%y%m%d%H%M%S%3f");
}

Result<base::FileLock> lock_manifest(const Store& store) {
  // Beneath the store, never through a link: a lock taken on another file serialises nothing.
  constexpr mode_t PRIVATE = 0600;
  auto made = base::File::open_at(store.folder, LOCK_NAME,
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, PRIVATE);
  if (made) {
    if (::fchmod(made->descriptor(), PRIVATE) != 0) return fail("{}", base::os_error(errno));
    return base::FileLock::acquire(std::move(*made));
  }
  if (made.error().kind != base::FileError::Kind::AlreadyExists)
    return fail("{}", made.error().message);
  return base::FileLock::acquire(
      TRY(base::File::open_at(store.folder, LOCK_NAME, O_RDWR | O_NOFOLLOW | O_NONBLOCK)));
}

namespace {

constexpr std::string_view SET_ASIDE_PREFIX = "manifest.json.corrupt-";
/// No store within the history's limits comes near this: every backup reads and writes the whole
/// manifest, which at this size would take seconds. A larger one is not read, so that it cannot
/// take the core's memory, and nothing that it may list is taken: as where it cannot be read at
/// all, every backup, and so every change, is refused.
constexpr std::size_t MANIFEST_READ_BYTES = 256 << 20;

/// Whether the log has said so since the manifest was last read.
std::atomic<bool> said_too_large = false;

Result<std::string> too_large(std::uint64_t size) {
  if (!said_too_large.exchange(true)) {
    LOG.warn(
        "[file_history] The manifest holds {} MiB, more than the {} MiB that is read: no "
        "backup, and so no change of a file, is made until it is smaller",
        size >> 20, MANIFEST_READ_BYTES >> 20);
  }
  return fail("Failed to read manifest: the file history's manifest is larger than {} MiB",
              MANIFEST_READ_BYTES >> 20);
}

/// The manifest's bytes, up to the bound.
Result<std::string> read_manifest_bytes(const base::File& manifest) {
  const auto info = TRY(with_context(base::file_info(manifest), "Failed to read manifest"));
  if (info.size > MANIFEST_READ_BYTES) return too_large(info.size);
  auto bytes = TRY(with_context(manifest.read(MANIFEST_READ_BYTES + 1), "Failed to read manifest"));
  if (bytes.size() > MANIFEST_READ_BYTES) return too_large(bytes.size());
  said_too_large = false;
  return bytes;
}

/// The entries of the manifest that was opened, where an error is a failure to read it and no value
/// a manifest that was read whole and is not one.
Result<std::optional<std::vector<ManifestEntry>>> load_manifest(const base::File& manifest) {
  const auto bytes = TRY(read_manifest_bytes(manifest));
  if (!base::is_valid_utf8(bytes)) return std::nullopt;
  auto entries = base::decode_array_text<ManifestEntry>(bytes);
  if (!entries) return std::nullopt;
  std::erase_if(*entries, leaves_store);
  return std::move(*entries);
}

}  // namespace

Result<std::vector<ManifestEntry>> read_manifest() {
  const auto store = TRY(open_history_dir());
  if (!store) return {};
  return read_manifest_in(*store);
}

Result<std::vector<ManifestEntry>> read_manifest_in(const base::File& store) {
  // Never through a link: it would name the copies that a restore writes into the user's files.
  const auto manifest =
      base::File::open_at(store, MANIFEST_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!manifest && manifest.error().kind == base::FileError::Kind::NotFound) return {};
  if (!manifest) return fail("Failed to read manifest: {}", manifest.error().message);
  const auto bytes = TRY(read_manifest_bytes(*manifest));
  if (!base::is_valid_utf8(bytes)) return fail("Failed to read manifest: {}", INVALID_UTF8);
  auto entries =
      TRY(with_context(base::decode_array_text<ManifestEntry>(bytes), "Failed to parse manifest"));
  std::erase_if(entries, leaves_store);
  return entries;
}

Result<std::vector<ManifestEntry>> read_manifest_for_update(const Store& store) {
  const auto manifest =
      base::File::open_at(store.folder, MANIFEST_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!manifest && manifest.error().kind == base::FileError::Kind::NotFound) return {};
  // A link in its place is no manifest that a writer made, and what it leads to is none of the
  // store's: it is set aside as a manifest that is not one.
  if (!manifest && manifest.error().message != base::os_error(ELOOP))
    return fail("Failed to read manifest: {}", manifest.error().message);
  // A manifest that could not be read may list every backup yet: nothing is built without it.
  if (manifest) {
    if (auto entries = TRY(load_manifest(*manifest))) return std::move(*entries);
  }
  // Where it cannot be set aside, as on a full disk, it stays: a manifest written over it would
  // leave the copies that it names to the next tidy-up.
  const auto aside = fmt::format("{}{}", SET_ASIDE_PREFIX, time_prefix(base::wall_now()));
  if (::renameat(store.folder.descriptor(), MANIFEST_NAME, store.folder.descriptor(),
                 aside.c_str()) != 0)
    return fail("Failed to write manifest: {}", base::os_error(errno));
  return {};
}

bool is_set_aside_manifest(std::string_view name) {
  return name.starts_with(SET_ASIDE_PREFIX);
}

Result<> write_manifest(const Store& store, const std::vector<ManifestEntry>& entries) {
  auto staged = TRY(StagedManifest::write(store, entries));
  return staged.commit();
}

Result<StagedManifest> StagedManifest::write(const Store& store,
                                             const std::vector<ManifestEntry>& entries) {
  auto list = OrderedJson::array();
  for (const auto& entry : entries) list.push_back(to_json(entry));
  const auto text = base::dump_pretty(list);
  // One that could not be read back would hide every backup and refuse every later change.
  if (text.size() > MANIFEST_READ_BYTES) {
    return fail("Failed to write manifest: the file history's manifest would be larger than {} MiB",
                MANIFEST_READ_BYTES >> 20);
  }
  auto folder = TRY(with_context(duplicate(store.folder), "Failed to write manifest"));
  auto slot = std::make_unique<WriteSlot>(
      WriteSlot{std::move(folder), std::string(MANIFEST_NAME), store.path / MANIFEST_NAME});
  auto staged =
      TRY(with_context(slot->stage(text, {.permissions = 0600}), "Failed to write manifest"));
  return StagedManifest(std::move(slot), std::move(staged));
}

Result<> StagedManifest::commit() {
  return with_context(staged_.commit(), "Failed to write manifest");
}

base::FileResult<StoreCopy> StoreCopy::start(base::File from, const base::File& folder,
                                             std::string to) {
  const auto info = TRY(base::file_info(from));
  if (!info.is_file()) {
    return std::unexpected(base::FileError::from_errno(info.is_dir() ? EISDIR : EINVAL));
  }
  if (base::link_info_at(folder, to)) return std::unexpected(base::FileError::from_errno(EEXIST));
  auto held = TRY(duplicate(folder));
  auto pending = fmt::format("{}{}", PENDING_PREFIX, to);
  auto copy = TRY(base::create_locked_at(held, pending, O_WRONLY, 0600));
  // Looked at again once the copy is there: a batch beside links its own copy at `to` while the
  // manifest's lock is held, and then looks for this one.
  if (base::link_info_at(held, to)) {
    ::unlinkat(held.descriptor(), pending.c_str(), 0);
    return std::unexpected(base::FileError::from_errno(EEXIST));
  }
  return StoreCopy(std::move(from), std::move(copy), std::move(held), std::move(pending),
                   std::move(to), info.permissions);
}

base::FileResult<> StoreCopy::run() const {
  auto copied = copy_content(source_, copy_, permissions_);
  if (!copied) discard();
  return copied;
}

base::FileResult<> StoreCopy::name() const {
  const auto at = folder_.descriptor();
  if (::renameat2(at, pending_.c_str(), at, to_.c_str(), RENAME_NOREPLACE) == 0) return {};
  const auto failure = base::FileError::from_errno(errno);
  discard();
  return std::unexpected(failure);
}

void StoreCopy::discard() const {
  ::unlinkat(folder_.descriptor(), pending_.c_str(), 0);
}

bool is_being_written(std::string_view name) {
  // A manifest is written beside its place as every file is, under a name of that form.
  return name.starts_with(PENDING_PREFIX) ||
         (name.starts_with(".velmar-") && name.ends_with(".tmp"));
}

std::size_t remove_abandoned_copies(const Store& store) {
  std::size_t removed = 0;
  for (const auto& name : base::list_open(store.folder).value_or(std::vector<std::string>())) {
    if (!is_being_written(name)) continue;
    const auto copy = base::File::open_at(store.folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (copy && ::flock(copy->descriptor(), LOCK_EX | LOCK_NB) == 0 &&
        base::still_named_at(*copy, store.folder, name) &&
        ::unlinkat(store.folder.descriptor(), name.c_str(), 0) == 0)
      ++removed;
  }
  return removed;
}

base::FileResult<> copy_into_store(const base::File& folder, const fs::path& name,
                                   const Store& store, const std::string& to) {
  if (!name.has_filename() || name != name.filename() || name == "." || name == "..")
    return std::unexpected(base::FileError::from_errno(EINVAL));
  auto from = TRY(base::File::open_at(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  const auto copy = TRY(StoreCopy::start(std::move(from), store.folder, to));
  TRY(copy.run());
  return copy.name();
}

}  // namespace velmar_desktop::tools::file_history
