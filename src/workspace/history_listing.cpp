/// The list of backups, and the one-time move of the older store into the present one.

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/record.h"
#include "base/text.h"
#include "platform/locations.h"
#include "workspace/history_manifest.h"

namespace velmar_desktop::tools::file_history {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::file_history");
/// What the older store kept beside a snapshot is one small record; a larger file is no such.
constexpr std::size_t MAX_META_BYTES = 64 << 10;

/// What the older store kept beside each snapshot.
struct OldMetaJson {
  static Result<OldMetaJson> decode(const OrderedJson& value) {
    const auto record = TRY(base::Record::open(
        value, "OldMetaJson", {"snapshotFilename", "sizeBytes", "originalPath", "createdAt"}));
    OldMetaJson meta;
    TRY(record.read("snapshotFilename", meta.snapshot_filename));
    TRY(record.read_if_present("sizeBytes", meta.size_bytes));
    TRY(record.read("originalPath", meta.original_path));
    TRY(record.read_if_present("createdAt", meta.created_at));
    return meta;
  }

  std::string snapshot_filename;
  std::uint64_t size_bytes = 0;
  std::string original_path;
  std::string created_at;
};

std::string name_or_unknown(const fs::path& path) {
  const auto name = base::file_name(path);
  return name && base::is_valid_utf8(*name) ? *name : "unknown";
}

std::string migrated_name(const OldMetaJson& meta) {
  constexpr std::size_t CENTURY_DIGITS = 2;
  constexpr std::size_t TIME_DIGITS = 12;
  auto digits = meta.created_at;
  std::erase_if(digits, [](char c) { return c == '-' || c == ':' || c == 'T'; });
  const bool usable = digits.size() >= CENTURY_DIGITS + TIME_DIGITS && base::is_ascii(digits);
  const auto time =
      usable ? digits.substr(CENTURY_DIGITS, TIME_DIGITS) : std::string(TIME_DIGITS, '0');
  return fmt::format("{}000-{}", base::safe_file_id(time), name_or_unknown(meta.original_path));
}

/// The bytes of the file `name` of the open folder `folder`, up to `limit` and one more; none where
/// it is no regular file, or a link.
std::optional<std::string> read_small(const base::File& folder, const std::string& name,
                                      std::size_t limit) {
  const auto file = base::File::open_at(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file) return std::nullopt;
  const auto info = base::file_info(*file);
  if (!info || !info->is_file()) return std::nullopt;
  auto bytes = file->read(limit + 1);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

/// The record `meta_name` of the older store's folder `folder_name`, held open as `folder`.
std::optional<ManifestEntry> migrate_snapshot(const base::File& folder,
                                              const std::string& folder_name,
                                              const std::string& meta_name,
                                              const fs::path& folder_path, const Store& store,
                                              const std::set<std::string>& listed) {
  const auto bytes = read_small(folder, meta_name, MAX_META_BYTES).value_or("");
  if (bytes.size() > MAX_META_BYTES) {
    LOG.warn("[file_history] migrate: passed over {}, larger than {} KiB",
             base::path_text(folder_path / meta_name), MAX_META_BYTES >> 10);
    return std::nullopt;
  }
  const auto meta = base::is_valid_utf8(bytes) ? base::decode_text<OldMetaJson>(bytes)
                                               : Result<OldMetaJson>(fail("not UTF-8"));
  if (!meta) return std::nullopt;
  // Beside its record, under a name of that folder: whoever could write the older store (the home
  // folder's own `.velmar/` where it is the workspace) chose it, and the core copies it with all of
  // the user's rights.
  const fs::path given = meta->snapshot_filename;
  const auto name = migrated_name(*meta);
  if (given != given.filename() || !base::link_info_at(folder, given) || listed.contains(name))
    return std::nullopt;
  // Unlisted, it is what a move killed before the manifest named it left: copied again.
  if (base::link_info_at(store.folder, name))
    ::unlinkat(store.folder.descriptor(), name.c_str(), 0);
  if (const auto copied = copy_into_store(folder, given, store, name); !copied) {
    LOG.warn("[file_history] migrate: failed to copy {}: {}", base::path_text(folder_path / given),
             copied.error().message);
    return std::nullopt;
  }
  return ManifestEntry{name,   meta->original_path, name_or_unknown(folder_name),
                       "edit", meta->created_at,    meta->size_bytes};
}

/// The backups of the older store held open as `old`, found at `old_path`.
std::vector<ManifestEntry> migrate_snapshots(const base::File& old, const fs::path& old_path,
                                             const std::vector<std::string>& folders,
                                             const Store& store,
                                             const std::vector<ManifestEntry>& entries) {
  std::set<std::string> listed;
  for (const auto& entry : entries) listed.insert(entry.backup_filename);
  std::vector<ManifestEntry> migrated;
  for (const auto& name : folders) {
    const auto folder = base::File::open_at(old, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) continue;
    for (const auto& file : base::list_open(*folder).value_or(std::vector<std::string>())) {
      if (!file.ends_with(".meta.json")) continue;
      if (auto entry = migrate_snapshot(*folder, name, file, old_path / name, store, listed))
        migrated.push_back(std::move(*entry));
    }
  }
  return migrated;
}

constexpr const char* OLD_STORE_NAME = "history";
constexpr const char* MIGRATED_NAME = "history_migrated";

/// The older store is looked for, read and moved aside beneath `~/.velmar` held open, the folder
/// above the store that is written: another account's swapped in meanwhile gives it no backup.
void migrate_old_store(const fs::path& path) {
  const auto old_path = path.parent_path() / OLD_STORE_NAME;
  const auto user = platform::open_user_dir();
  if (!user || !*user) return;
  const auto old = base::File::open_at(**user, OLD_STORE_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!old) return;
  const auto made = make_store();
  if (!made) {
    constexpr std::string_view STEP = "Failed to create history dir: ";
    const std::string_view why = made.error();
    LOG.warn("[file_history] migrate: failed to create new dir: {}",
             why.starts_with(STEP) ? why.substr(STEP.size()) : why);
    return;
  }
  const auto& store = *made;
  // The store that is written lies in the `~/.velmar` that was looked in.
  const auto above =
      base::File::open_at(**user, path.filename(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  struct stat held{};
  struct stat found{};
  if (!above || ::fstat(above->descriptor(), &found) != 0 ||
      ::fstat(store.folder.descriptor(), &held) != 0 || held.st_dev != found.st_dev ||
      held.st_ino != found.st_ino)
    return;
  const auto lock = lock_manifest(store);
  const auto folders = base::list_open(*old);
  if (!lock || !folders) return;
  auto entries = read_manifest_for_update(store);
  if (!entries) {
    // The older store stays, to be taken in once the manifest can be read.
    LOG.warn("[file_history] migrate: {}", entries.error());
    return;
  }

  if (const auto migrated = migrate_snapshots(*old, old_path, *folders, store, *entries);
      !migrated.empty()) {
    entries->insert(entries->end(), migrated.begin(), migrated.end());
    if (const auto written = write_manifest(store, *entries); !written) {
      // The older store stays, to be taken in again; the copies that nothing names go.
      for (const auto& entry : migrated)
        ::unlinkat(store.folder.descriptor(), entry.backup_filename.c_str(), 0);
      LOG.warn("[file_history] migrate: {}", written.error());
      return;
    }
    LOG.info("[file_history] migrated {} old backups", migrated.size());
  }
  const auto at = (*user)->descriptor();
  if (::renameat(at, OLD_STORE_NAME, at, MIGRATED_NAME) != 0) {
    LOG.warn("[file_history] failed to rename old history dir: {}", base::os_error(errno));
  }
}

/// Why the list cannot be given, in the words that a refused backup uses.
std::string cannot_list(std::string_view failure) {
  constexpr std::string_view UNREAD = "Failed to read manifest: ";
  constexpr std::string_view UNPARSED = "Failed to parse manifest: ";
  std::string_view step;
  if (failure.starts_with(UNREAD)) {
    failure.remove_prefix(UNREAD.size());
  } else if (failure.starts_with(UNPARSED)) {
    failure.remove_prefix(UNPARSED.size());
    step = "its manifest could not be parsed: ";
  }
  if (failure.ends_with('.')) failure.remove_suffix(1);
  return fmt::format("The file history cannot be listed: {}{}.", step, failure);
}

/// The entries whose copy exists; the others leave the manifest. A manifest that cannot be read
/// fails the list: shown empty, it would tell the user that no backup is kept.
Result<std::vector<ManifestEntry>> living_entries() {
  // The manifest, its copies and its lock are looked at beneath one handle: a store swapped in
  // meanwhile neither adds its entries nor takes the user's.
  const auto held = open_store();
  if (!held) return fail("{}", cannot_list(held.error()));
  if (!*held) return std::vector<ManifestEntry>();
  const auto& store = **held;
  const auto lock = lock_manifest(store);
  auto entries = read_manifest_in(store.folder);
  if (!entries) return fail("{}", cannot_list(entries.error()));
  const auto dropped = std::erase_if(*entries, [&](const ManifestEntry& entry) {
    struct stat status{};
    return ::fstatat(store.folder.descriptor(), entry.backup_filename.c_str(), &status, 0) != 0;
  });
  if (dropped > 0 && lock) write_manifest(store, *entries);
  return entries;
}

FileHistoryEntry listed(const ManifestEntry& entry, const fs::path& store) {
  const std::string_view name = entry.backup_filename;
  return {.backup_path = base::path_text(store / name),
          .original_path = entry.original_path,
          .workspace = entry.workspace,
          .filename = base::to_valid_utf8(
              name.size() > NAME_PREFIX_BYTES ? name.substr(NAME_PREFIX_BYTES) : name),
          .reason = entry.reason,
          .timestamp = entry.timestamp,
          .size_bytes = entry.size_bytes};
}

}  // namespace

OrderedJson FileHistoryEntry::to_json() const {
  return {{"backup_path", backup_path}, {"original_path", original_path},
          {"workspace", workspace},     {"filename", filename},
          {"reason", reason},           {"timestamp", timestamp},
          {"size_bytes", size_bytes}};
}

Result<std::vector<FileHistoryEntry>> list_file_history() {
  const auto store = TRY(history_dir());
  migrate_old_store(store);
  const auto entries = TRY(living_entries());

  // From the back, so that of two backups in one second the later comes first.
  std::vector<FileHistoryEntry> list;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    list.push_back(listed(*entry, store));
  }
  std::ranges::stable_sort(list, std::greater(), &FileHistoryEntry::timestamp);
  return list;
}

}  // namespace velmar_desktop::tools::file_history
