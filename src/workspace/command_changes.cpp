#include "workspace/command_changes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <ranges>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/text.h"
#include "base/write_notes.h"
#include "workspace/file_history.h"
#include "workspace/layer_file.h"
#include "workspace/layer_walk.h"
#include "workspace/layout.h"
#include "workspace/root.h"

namespace velmar_desktop::workspace {
namespace {

using namespace layer_walk;

constexpr base::Logger LOG("velmar_desktop::workspace::command_changes");

/// A new version in the layer: its file and the size that it had when it was looked at.
struct Contents {
  const base::File& file;
  off_t size;
};

/// The first pass over the layer: which old files the commit will replace or remove, so that all
/// go to the history together, and what the checks say of each new version. It changes nothing.
class Plan {
 public:
  /// `copies` is where the new versions are copied first, when another process may still change
  /// them in the layer.
  Plan(const fs::path& upper, const fs::path& copies, const CommitSettings& settings)
      : upper_(upper), copies_(copies), settings_(settings) {}

  void folder(const base::File& layer, const base::File* target, const fs::path& relative,
              bool opaque) {
    const auto names = names_in(layer);
    if (!names) return;
    if (opaque && target != nullptr) {
      for (const auto& name : names_in(*target).value_or(std::vector<std::string>())) {
        if (!std::ranges::binary_search(*names, name) && !(relative.empty() && name == ".velmar"))
          replaced(*target, name, relative / name);
      }
    }
    for (const auto& name : *names) {
      const auto status = status_at(layer, name);
      if ((relative.empty() && name == ".velmar") || !status) continue;
      const auto path = relative / name;
      if (S_ISDIR(status->st_mode)) {
        subfolder(layer, target, name, path);
        continue;
      }
      if (S_ISREG(status->st_mode) && !look_at(layer, name, path)) continue;
      const bool replaces =
          is_whiteout(*status) || S_ISREG(status->st_mode) || S_ISLNK(status->st_mode);
      if (replaces && target != nullptr) replaced(*target, name, path);
    }
  }

  /// Relative to the workspace.
  std::vector<fs::path> backups;
  std::map<fs::path, std::optional<std::string>> findings;
  /// The core's own copies of the new versions, where the layer may still change.
  std::map<fs::path, PrivateCopy> copies;

 private:
  void subfolder(const base::File& layer, const base::File* target, const std::string& name,
                 const fs::path& relative) {
    // The commit refuses it, and changes nothing at its name.
    if (too_deep(relative)) return;
    const auto existing = target != nullptr ? status_at(*target, name) : std::nullopt;
    if (existing && !S_ISDIR(existing->st_mode)) replaced(*target, name, relative);
    const auto inner_layer = open_in_layer(layer, name, O_RDONLY | O_DIRECTORY, 0700);
    if (!inner_layer) return;
    const auto inner_target =
        existing && S_ISDIR(existing->st_mode)
            ? open_folder(*target, name)
            : base::FileResult<base::File>(std::unexpected(base::FileError{}));
    folder(*inner_layer, inner_target ? &*inner_target : nullptr, relative,
           is_opaque(*inner_layer));
  }

  /// What stands at the name goes: a file, or all the files of a folder.
  void replaced(const base::File& target, const std::string& name, const fs::path& relative) {
    const auto existing = status_at(target, name);
    if (!existing) return;
    if (S_ISDIR(existing->st_mode)) {
      // The commit removes none of it.
      if (too_deep(relative)) return;
      const auto inner = open_folder(target, name);
      if (!inner) return;
      for (const auto& inner_name : names_in(*inner).value_or(std::vector<std::string>()))
        replaced(*inner, inner_name, relative / inner_name);
    } else if (S_ISREG(existing->st_mode) && stamp_of(existing->st_ctim) <= settings_.started) {
      backups.push_back(relative);
    }
  }

  /// Checks a new version: in the layer, or in the core's own copy where the layer may still
  /// change. False when it is left for the commit to copy.
  bool look_at(const base::File& layer, const std::string& name, const fs::path& relative) {
    auto checked = upper_ / relative;
    if (!copies_.empty()) {
      auto copy = copy_privately(layer, name, copies_);
      if (!copy) return false;
      checked = copy->path();
      copies.emplace(relative, std::move(*copy));
    }
    if (settings_.check) findings[relative] = settings_.check(checked);
    return true;
  }

  const fs::path& upper_;
  const fs::path& copies_;
  const CommitSettings& settings_;
};

class Commit {
 public:
  Commit(fs::path upper, fs::path workspace, fs::path copies, const CommitSettings& settings)
      : upper_(std::move(upper)),
        workspace_(std::move(workspace)),
        copies_dir_(std::move(copies)),
        settings_(settings) {}

  /// Makes the backups that `plan` found needed, all in one go, each from the file that it opens
  /// beneath `root`.
  void back_up_first(Plan& plan, const base::File& root) {
    findings_ = std::move(plan.findings);
    copies_ = std::move(plan.copies);
    std::vector<fs::path> files;
    for (const auto& relative : plan.backups) files.push_back(workspace_ / relative);
    const auto open = [&](std::size_t i) {
      return tools::open_beneath(root, plan.backups[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    };
    // Each of these names is replaced or removed next, so the old file itself can be its backup.
    std::vector<bool> taken_over;
    const auto copies = tools::file_history::backup_files(
        files, open, workspace_, settings_.history, settings_.reason, settings_.conversation_id,
        tools::file_history::Keeping::TakeOver, &taken_over);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& copy =
          copies ? (*copies)[i] : Result<std::optional<fs::path>>(std::unexpected(copies.error()));
      if (!copy) {
        backups_[plan.backups[i]] = tools::file_history::not_changed(files[i], copy.error());
      } else {
        backups_[plan.backups[i]] = std::nullopt;
        if (*copy) outcome.backed_up.push_back(files[i]);
        if (*copy && taken_over[i]) note_taken_over(root, plan.backups[i], **copy);
      }
    }
  }

  /// A backup taken over whose old name still holds its file, because the commit left that name
  /// as it was, gets a file of its own: a later change at the name must not reach it.
  void keep_apart_what_stayed() const {
    for (const auto& [relative, taken] : taken_) {
      Status status{};
      if (::lstat(taken.backup.c_str(), &status) != 0 || status.st_nlink <= 1) continue;
      if (const auto kept = tools::file_history::keep_apart(taken.backup); !kept)
        LOG.warn("[sandbox] Failed to keep the backup of {} apart: {}", base::path_text(relative),
                 kept.error());
    }
  }

  void folder(const base::File& layer, const base::File& target, const fs::path& relative,
              bool opaque) {
    const auto names = names_in(layer);
    if (!names) return fail_on(relative, "save", names.error().message);
    if (opaque) remove_hidden(target, relative, *names);
    for (const auto& name : *names) {
      if (relative.empty() && name == ".velmar") continue;
      const auto status = status_at(layer, name);
      if (!status) continue;
      const auto path = relative / name;
      if (is_whiteout(*status)) {
        removals_.push_back(path);
      } else if (S_ISDIR(status->st_mode)) {
        subfolder(layer, target, name, path, *status);
      } else if (S_ISREG(status->st_mode)) {
        file(layer, target, name, path, *status);
      } else if (S_ISLNK(status->st_mode)) {
        link(layer, target, name, path);
      } else {
        fail_on(path, "save", "only files, folders and links are kept");
      }
    }
  }

  /// Removes the names that the command removed, once all its other changes are in place; where
  /// one of those was not made, none, so that a file that it moved stays where it was.
  void remove_last(const base::File& root) {
    if (!outcome.failures.empty()) {
      for (const auto& relative : removals_) {
        fail_on(
            relative, "delete",
            fmt::format("another change of the {} was not made, so it stays", settings_.runner));
      }
      return;
    }
    for (const auto& relative : removals_) {
      auto folder = folder_of(root, relative);
      if (!folder) {
        fail_on(relative, "delete", folder.error().message);
        continue;
      }
      remove(folder->has_value() ? **folder : root, relative.filename().string(), relative);
    }
  }

  CommitOutcome outcome;

 private:
  /// The folder that holds `relative`, walked to from `root` through no link; none for `root`.
  static base::FileResult<std::optional<base::File>> folder_of(const base::File& root,
                                                               const fs::path& relative) {
    std::optional<base::File> folder;
    for (const auto& part : relative.parent_path()) {
      auto inner = open_folder(folder ? *folder : root, part.string());
      if (!inner) return std::unexpected(inner.error());
      folder = std::move(*inner);
    }
    return folder;
  }

  /// The names of an opaque folder's old self that the command did not make anew are gone.
  void remove_hidden(const base::File& target, const fs::path& relative,
                     const std::vector<std::string>& kept) {
    const auto names = names_in(target);
    if (!names) return;
    for (const auto& name : *names) {
      if (!std::ranges::binary_search(kept, name) && !(relative.empty() && name == ".velmar"))
        removals_.push_back(relative / name);
    }
  }

  void subfolder(const base::File& layer, const base::File& target, const std::string& name,
                 const fs::path& relative, const Status& status) {
    if (too_deep(relative)) return fail_on(relative, "save", too_deep_text());
    const auto existing = status_at(target, name);
    if (existing && !S_ISDIR(existing->st_mode) && !remove(target, name, relative)) return;
    const mode_t permissions = status.st_mode & PERMISSION_BITS;
    if (!existing || !S_ISDIR(existing->st_mode)) {
      if (::mkdirat(target.descriptor(), name.c_str(), 0700) != 0)
        return fail_on(relative, "save", base::os_error(errno));
      outcome.changed.push_back(relative.string());
    }
    const auto inner_layer = open_in_layer(layer, name, O_RDONLY | O_DIRECTORY, 0700);
    const auto inner_target = open_folder(target, name);
    if (!inner_layer || !inner_target) {
      return fail_on(relative, "save",
                     (inner_layer ? inner_target.error() : inner_layer.error()).message);
    }
    folder(*inner_layer, *inner_target, relative, is_opaque(*inner_layer));
    // Last, so that a folder that the command closed to itself was still open to the commit.
    if (!existing || (existing->st_mode & PERMISSION_BITS) != permissions)
      ::fchmod(inner_target->descriptor(), permissions);
  }

  void file(const base::File& layer, const base::File& target, const std::string& name,
            const fs::path& relative, const Status& status) {
    if (!copies_dir_.empty()) return copied_file(layer, target, name, relative);
    const auto source = open_in_layer(layer, name, O_RDONLY | O_NONBLOCK, 0600);
    if (!source) return fail_on(relative, "save", source.error().message);
    put(layer, *source, upper_ / relative, status, target, name, relative);
  }

  /// A file of a layer that another process may still change goes in from the core's own copy,
  /// made in the plan or else now: the check, the version kept aside and the one put in place are
  /// all that copy.
  void copied_file(const base::File& layer, const base::File& target, const std::string& name,
                   const fs::path& relative) {
    auto known = copies_.find(relative);
    if (known == copies_.end()) {
      auto copy = copy_privately(layer, name, copies_dir_);
      if (!copy) return fail_on(relative, "save", copy.error().message);
      known = copies_.emplace(relative, std::move(*copy)).first;
    }
    const auto& copy = known->second;
    const auto folder = base::File::open(copy.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) return fail_on(relative, "save", folder.error().message);
    const auto source = base::File::open_at(*folder, copy.name, O_RDONLY | O_NOFOLLOW);
    if (!source) return fail_on(relative, "save", source.error().message);
    put(*folder, *source, copy.path(), copy.status, target, name, relative);
  }

  /// Puts the new version `source`, named `name` in `from` and checked at `checked`, in place.
  void put(const base::File& from, const base::File& source, const fs::path& checked,
           const Status& status, const base::File& target, const std::string& name,
           const fs::path& relative) {
    Contents contents{source, status.st_size};
    // Before the version may be moved away from where it was checked.
    const auto findings = check(relative, checked);
    if (!make_room(target, name, relative, &contents)) return;
    const mode_t permissions = status.st_mode & PERMISSION_BITS;
    const auto moved = move_in_place(from, name, source, target, permissions);
    if (!moved) return fail_on(relative, "save", moved.error().message);
    if (!*moved) {
      const auto written =
          put_in_place(target, name, workspace_ / relative, source, status.st_size, permissions);
      if (!written) return fail_on(relative, "save", written.error().message);
      // As the command left it, for the tools that go by the time, such as make.
      const std::array<timespec, 2> times = {timespec{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                             status.st_mtim};
      ::utimensat(target.descriptor(), name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
    }
    outcome.changed.push_back(relative.string());
    if (findings) outcome.findings.emplace_back(base::path_text(relative), base::trim(*findings));
  }

  void link(const base::File& layer, const base::File& target, const std::string& name,
            const fs::path& relative) {
    std::array<char, PATH_MAX> buffer{};
    const auto size = ::readlinkat(layer.descriptor(), name.c_str(), buffer.data(), buffer.size());
    if (size < 0 || static_cast<std::size_t>(size) == buffer.size())
      return fail_on(relative, "save", base::os_error(size < 0 ? errno : ENAMETOOLONG));
    const std::string destination(buffer.data(), size);
    if (!make_room(target, name, relative, nullptr)) return;

    // Made beside and renamed, as a file is, so that the name is never missing. A link cannot be
    // locked: the note tells a live commit's from one that a kill left.
    const auto beside = base::temp_name();
    const auto note = base::WriteNote::make((workspace_ / relative).parent_path(), beside);
    if (::symlinkat(destination.c_str(), target.descriptor(), beside.c_str()) != 0 ||
        ::renameat(target.descriptor(), beside.c_str(), target.descriptor(), name.c_str()) != 0) {
      const auto error = base::os_error(errno);
      ::unlinkat(target.descriptor(), beside.c_str(), 0);
      return fail_on(relative, "save", error);
    }
    outcome.changed.push_back(relative.string());
  }

  /// Readies the name for a new file or link: a file there is backed up, a folder removed. False
  /// when the user's own version must stay, and the command's is kept aside.
  bool make_room(const base::File& target, const std::string& name, const fs::path& relative,
                 Contents* contents) {
    const auto existing = status_at(target, name);
    if (!existing) return true;
    if (changed_meanwhile(*existing, relative)) {
      keep_aside(relative, fmt::format("it changed while the {} ran", settings_.runner), contents);
      return false;
    }
    if (S_ISDIR(existing->st_mode)) {
      if (remove(target, name, relative)) return true;
      keep_aside(relative, "a folder of that name holds files that changed meanwhile", contents);
      return false;
    }
    if (!S_ISREG(existing->st_mode)) return true;
    // Whoever took the owner's right to write meant the file to stay as it is.
    if ((existing->st_mode & S_IWUSR) == 0) {
      keep_aside(relative, fmt::format("Error writing file: {}", base::os_error(EACCES)), contents);
      return false;
    }
    if (const auto refusal = back_up(target, name, relative)) {
      refuse(relative, *refusal, contents);
      return false;
    }
    return true;
  }

  /// Removes what stands at the name, a folder with all that it holds, each file after a backup.
  /// False when something had to stay.
  bool remove(const base::File& target, const std::string& name, const fs::path& relative) {
    const auto existing = status_at(target, name);
    if (!existing) return true;
    if (S_ISDIR(existing->st_mode)) {
      if (too_deep(relative)) {
        fail_on(relative, "delete", too_deep_text());
        return false;
      }
      const auto inner = open_folder(target, name);
      const auto names = inner ? names_in(*inner) : base::FileResult<std::vector<std::string>>();
      if (!inner || !names) {
        fail_on(relative, "delete", (inner ? names.error() : inner.error()).message);
        return false;
      }
      bool all = true;
      for (const auto& inner_name : *names)
        all = remove(*inner, inner_name, relative / inner_name) && all;
      if (!all) return false;
    } else if (changed_meanwhile(*existing, relative)) {
      fail_on(relative, "delete", fmt::format("it changed while the {} ran", settings_.runner));
      return false;
    } else if (S_ISREG(existing->st_mode)) {
      if (const auto refusal = back_up(target, name, relative)) {
        refuse(relative, *refusal, nullptr);
        return false;
      }
    }
    const int flags = S_ISDIR(existing->st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(target.descriptor(), name.c_str(), flags) != 0) {
      fail_on(relative, "delete", base::os_error(errno));
      return false;
    }
    outcome.changed.push_back(relative.string());
    return true;
  }

  /// None when the old content of the file at `name` is safe in the history, or need not be; else
  /// the sentence that refuses the change.
  std::optional<std::string> back_up(const base::File& target, const std::string& name,
                                     const fs::path& relative) {
    if (const auto made = backups_.find(relative); made != backups_.end()) return made->second;
    const auto path = workspace_ / relative;
    auto source = base::File::open_at(target, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!source) return tools::file_history::not_changed(path, source.error().message);
    const auto copy = tools::file_history::backup_open_file(std::move(*source), path, workspace_,
                                                            settings_.history, settings_.reason,
                                                            settings_.conversation_id);
    if (!copy) return tools::file_history::not_changed(path, copy.error());
    if (*copy) outcome.backed_up.push_back(path);
    return std::nullopt;
  }

  /// A change stamped after the command started is the user's; a folder's own stamp moves with
  /// its entries, so only what stands at a name is asked. Taking a file over as its backup
  /// stamped it too: that one stamp is the commit's own.
  bool changed_meanwhile(const Status& status, const fs::path& relative) const {
    if (const auto taken = taken_.find(relative);
        taken != taken_.end() && taken->second.device == status.st_dev &&
        taken->second.inode == status.st_ino && stamp_of(status.st_ctim) == taken->second.stamp)
      return false;
    return stamp_of(status.st_ctim) > settings_.started;
  }

  /// Remembers an old file that is its own backup, with the stamp that the history's links gave
  /// it.
  void note_taken_over(const base::File& root, const fs::path& relative, const fs::path& backup) {
    const auto file = tools::open_beneath(root, relative, O_PATH | O_NOFOLLOW);
    Status status{};
    if (!file || ::fstat(file->descriptor(), &status) != 0) return;
    taken_[relative] = {status.st_dev, status.st_ino, stamp_of(status.st_ctim), backup};
  }

  /// A link is not kept: its destination is all it holds.
  void keep_aside(const fs::path& relative, std::string_view reason, Contents* contents) {
    const auto kept = kept_copy(relative, contents);
    fail_on(
        relative, "save",
        kept ? fmt::format("{}, and the {}'s version stays in {}", reason, settings_.runner, *kept)
             : std::string(reason));
  }

  /// A change refused in a sentence of its own, with where the command's version waits.
  void refuse(const fs::path& relative, std::string_view sentence, Contents* contents) {
    LOG.warn("[sandbox] Failed to commit {}: {}", base::path_text(relative), sentence);
    const auto kept = kept_copy(relative, contents);
    outcome.failures.push_back(
        kept ? fmt::format("{} The {}'s version stays in {}.", sentence, settings_.runner, *kept)
             : std::string(sentence));
  }

  /// Keeps the command's version of `relative` in the folder of kept versions, and gives where.
  std::optional<std::string> kept_copy(const fs::path& relative, Contents* contents) const {
    if (contents == nullptr || settings_.kept_dir.empty()) return std::nullopt;
    const auto kept = settings_.kept_dir / relative;
    const auto slot = scratch_slot(workspace_, workspace_ / kept);
    if (!slot || !write_copy(*slot, contents->file, contents->size, {.durable = false})) {
      return std::nullopt;
    }
    return base::path_text(kept);
  }

  void fail_on(const fs::path& relative, std::string_view change, std::string_view reason) {
    const auto name = relative.empty() ? std::string(".") : base::path_text(relative);
    LOG.warn("[sandbox] Failed to commit {}: {}", name, reason);
    outcome.failures.push_back(fmt::format("Failed to {} {}: {}", change, name, reason));
  }

  std::optional<std::string> check(const fs::path& relative, const fs::path& checked) const {
    if (const auto known = findings_.find(relative); known != findings_.end()) return known->second;
    return settings_.check ? settings_.check(checked) : std::nullopt;
  }

  fs::path upper_;
  fs::path workspace_;
  /// Empty where the layer is the core's alone.
  fs::path copies_dir_;
  const CommitSettings& settings_;
  /// Made before the walk; none for a backup that is safe.
  std::map<fs::path, std::optional<std::string>> backups_;
  struct TakenOver {
    dev_t device;
    ino_t inode;
    ChangeStamp stamp;
    fs::path backup;
  };
  /// The backups that are the old files themselves, by the path that they had.
  std::map<fs::path, TakenOver> taken_;
  std::map<fs::path, std::optional<std::string>> findings_;
  std::map<fs::path, PrivateCopy> copies_;
  /// What the command removed, as paths relative to the workspace, for `remove_last`.
  std::vector<fs::path> removals_;
};

}  // namespace

CommitOutcome commit_changes(const fs::path& upper, const fs::path& workspace,
                             const CommitSettings& settings) {
  const auto root = base::canonical_path(workspace).value_or(workspace);
  // Beside the layer, which the command never saw.
  const auto copies = settings.layer_may_be_held
                          ? base::TempDir::create((upper.parent_path() / "copies").string())
                          : base::FileResult<base::TempDir>(std::unexpected(base::FileError{}));
  const auto copies_dir = copies ? copies->path() : fs::path();
  Commit commit(upper, root, copies_dir, settings);
  const auto layer = base::File::open(upper, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  const auto target = base::File::open(root, O_RDONLY | O_DIRECTORY);
  if (!layer || !target || (settings.layer_may_be_held && !copies)) {
    const auto& error = !layer ? layer.error() : !target ? target.error() : copies.error();
    commit.outcome.failures.push_back(fmt::format("Failed to save the changes: {}", error.message));
    return commit.outcome;
  }
  Plan plan(upper, copies_dir, settings);
  plan.folder(*layer, &*target, {}, false);
  commit.back_up_first(plan, *target);
  if (settings.after_backups) settings.after_backups();
  commit.folder(*layer, *target, {}, false);
  commit.remove_last(*target);
  commit.keep_apart_what_stayed();
  return std::move(commit.outcome);
}

}  // namespace velmar_desktop::workspace
