#include "tools/code/staging.h"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/hash.h"
#include "base/log.h"
#include "base/text.h"
#include "documents/integrity/integrity.h"
#include "documents/ooxml/reading.h"
#include "sandbox/private_folder.h"
#include "workspace/file_history.h"
#include "workspace/layer_file.h"
#include "workspace/layout.h"
#include "workspace/paths.h"
#include "workspace/read_only.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::python {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::python");
constexpr std::chrono::seconds JUST_NOW(2);
/// A file is staged whole through memory. A larger one, which may be a sparse file that cost a
/// command nothing, is left where it is, as one that cannot be read is.
constexpr std::size_t MAX_STAGED_BYTES = std::size_t{1} << 30;
constexpr std::string_view NOT_CHANGED = "Not changed: ";
constexpr std::string_view SCRIPTS_VERSION_STAYS =
    "The script's version stays in .velmar/tmp/sandbox.";
constexpr const char* CHANGED_MEANWHILE =
    "it changed while the script ran, and the script's version stays in .velmar/tmp/sandbox";

std::string name_of(const fs::path& path) {
  const auto name = path.filename().string();
  return base::is_valid_utf8(name) ? name : "?";
}

bool is_office_file(const fs::path& path) {
  return base::is_one_of(base::extension(path), {"xlsx", "xlsm", "docx"});
}

/// Gives the file at the slot's name the time `modified`, which may lie before 1970, and leaves
/// its access time as it is; a link there keeps its own.
void keep_modified(const WriteSlot& slot, base::WallTime modified) {
  const auto since_epoch = modified.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const std::array<struct timespec, 2> times = {
      {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
       {.tv_sec = seconds.count(), .tv_nsec = nanoseconds.count()}}};
  ::utimensat(slot.folder.descriptor(), slot.name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
}

/// Whether the file at the slot is other than the one staged with `digest`: one larger than is
/// staged is, and is not read.
bool changed_since(const WriteSlot& slot, std::string_view digest) {
  if (const auto info = slot.existing(); info && info->size > MAX_STAGED_BYTES) return true;
  return base::sha256(slot.read(MAX_STAGED_BYTES + 1).value_or("")) != digest;
}

Result<> stage(StagingPair& pair, const fs::path& workspace) {
  const auto source = TRY(real_file_inside(pair.original, workspace));
  const auto info = TRY(base::file_info(source));
  const auto too_large = [] { return fail("larger than {} MiB", MAX_STAGED_BYTES >> 20); };
  // Its size first, so that a huge one is not read up to the bound; then the bound, as it may
  // grow meanwhile.
  if (info.size > MAX_STAGED_BYTES) return too_large();
  const auto bytes = TRY(TRY(WorkspaceRoot::open(workspace)).read(source, MAX_STAGED_BYTES + 1));
  if (bytes.size() > MAX_STAGED_BYTES) return too_large();
  const auto slot = TRY(workspace::scratch_slot(workspace, pair.copy));
  TRY(slot.write(bytes, {.durable = false}));
  keep_modified(slot, info.modified);
  pair.staged_digest = base::sha256(bytes);
  return {};
}

std::vector<std::string> save_targets(std::string_view script) {
  std::vector<std::string> names;
  for (const auto line : base::lines(script)) {
    const auto call = line.find(".save(");
    if (call == line.npos) continue;
    for (const auto* quote : {"'", "\""}) {
      const auto pieces = base::split(line.substr(call), quote);
      if (pieces.size() >= 3 && is_office_file(pieces[1]))
        names.push_back(*base::file_name(pieces[1]));
    }
  }
  return names;
}

/// Office saves a package with a password as a compound file of encrypted streams, which is no
/// archive.
bool is_encrypted_package(const fs::path& path, const fs::path& named) {
  const auto opened = ooxml::open_package(path, base::extension(named));
  return !opened && opened.error() == ooxml::PASSWORD_PROTECTED_PACKAGE;
}

integrity::IntegrityReport validate(const fs::path& path, const fs::path& named) {
  return base::extension(named) == "docx" ? integrity::validate_docx(path)
                                          : integrity::validate_xlsx(path);
}

std::vector<fs::path> changed_files(const fs::path& folder, const FolderState& before,
                                    const std::vector<StagingPair>& pairs) {
  std::vector<fs::path> files;
  for (const auto& [path, state] : state_of(folder)) {
    const bool changed = !before.contains(path) || before.at(path) != state;
    if (changed &&
        (is_office_file(path) || std::ranges::count(pairs, path, &StagingPair::copy) > 0))
      files.push_back(path);
  }
  return files;
}

/// A changed file of the session's folder, as the core took it into a folder of its own.
struct Taken {
  fs::path file;
  std::optional<workspace::PrivateCopy> copy;
  /// Why it could not be taken.
  std::string error;
};

/// Where the core keeps what it took from a session's folder: in the session's private folder,
/// which no command sees, and removed with all it holds when the write-back ends.
Result<sandbox::PrivateFolder> private_folder() {
  return with_context(sandbox::PrivateFolder::create(sandbox::STAGED),
                      "Cannot keep the files aside");
}

/// Takes each file once, by a descriptor that no link or pipe stands behind, reached from the
/// workspace through no link. Commands write the session's folder directly, and one that runs
/// beside may rewrite a file there at any moment: from then on the check and the write-back see
/// only what was taken.
std::vector<Taken> take(const std::vector<fs::path>& files, const ToolContext& context,
                        const Result<sandbox::PrivateFolder>& into) {
  std::vector<Taken> taken;
  for (const auto& file : files) {
    auto& one = taken.emplace_back(Taken{.file = file, .copy = std::nullopt, .error = {}});
    if (!into) {
      one.error = into.error();
    } else if (const auto slot = workspace::scratch_slot(context.workspace, file); !slot) {
      one.error = slot.error();
    } else if (auto copy = workspace::copy_privately(slot->folder, slot->name, into->path())) {
      one.copy = std::move(*copy);
    } else {
      one.error = copy.error().message;
    }
  }
  return taken;
}

/// What is wrong with a file that the script wrote, as it was taken.
std::optional<std::string> fault_of(const Taken& taken) {
  if (!is_office_file(taken.file)) return std::nullopt;
  if (!taken.copy) return "could not be read: " + taken.error;
  return office_fault(taken.copy->path());
}

Result<> verify(const std::vector<Taken>& files) {
  std::vector<std::string> faults;
  for (const auto& taken : files) {
    if (const auto fault = fault_of(taken))
      faults.push_back(fmt::format("{}: {}", name_of(taken.file), *fault));
  }
  if (faults.empty()) return {};
  return fail(
      "Script executed successfully but output files failed verification:\n{}\nOriginal files are "
      "UNTOUCHED. Fix the issues and try again.",
      base::join(faults, "\n"));
}

Result<> write_back(const Taken& taken, const std::vector<StagingPair>& pairs,
                    const ToolContext& context, const std::vector<fs::path>& backed_up) {
  if (!taken.copy) return fail("could not be read: {}", taken.error);
  const auto& staged = taken.file;
  // The bytes that were checked, from where no command reaches.
  const auto checked = TRY(base::File::open(taken.copy->path(), O_RDONLY | O_NOFOLLOW));
  // The file is reached beneath the workspace's handle: a folder swapped for a link after the
  // check leads nowhere else.
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  const auto target =
      TRY(real_file_inside(context.workspace / staged.filename(), context.workspace));
  const auto slot = TRY(root.slot(target, false));
  // A run takes up to two minutes, in which the user may have saved the file.
  const auto pair = std::ranges::find(pairs, staged, &StagingPair::copy);
  if (pair != pairs.end() && pair->staged_digest && changed_since(slot, *pair->staged_digest))
    return std::unexpected(CHANGED_MEANWHILE);
  TRY(slot.check_owner_may_write("Error writing file"));
  // A file that went to the history in this call already keeps that one backup.
  auto source = slot.open_existing(O_RDONLY);
  if (source && std::ranges::count(backed_up, slot.path) == 0) {
    const auto backup = file_history::backup_open_file(std::move(*source), slot.path,
                                                       context.workspace, context.file_history,
                                                       "python_sandbox", context.conversation_id);
    if (!backup) return std::unexpected(file_history::not_changed(slot.path, backup.error()));
  }
  TRY(workspace::write_copy(slot, checked, taken.copy->status.st_size));
  if (const auto slot_of_copy = workspace::scratch_slot(context.workspace, staged))
    slot_of_copy->remove();
  return {};
}

}  // namespace

std::vector<StagingPair> create_sandbox_copies(const fs::path& workspace, const fs::path& folder,
                                               std::string_view script) {
  std::vector<StagingPair> pairs;
  const auto entries = base::list_dir(workspace);
  if (!entries) return pairs;
  for (const auto& entry : *entries) {
    const bool stageable =
        is_office_file(entry) || base::is_one_of(base::extension(entry), {"pdf", "csv"});
    StagingPair pair{entry, folder / entry.filename()};
    if (stageable && script.contains(entry.filename().native()) && stage(pair, workspace))
      pairs.push_back(pair);
  }
  for (const auto& name : save_targets(script)) {
    const auto covers = [&](const StagingPair& pair) { return pair.copy.native().contains(name); };
    if (std::ranges::none_of(pairs, covers)) pairs.push_back({workspace / name, folder / name});
  }
  return pairs;
}

std::string redirect_to_copies(std::string script, const std::vector<StagingPair>& pairs) {
  for (const auto& pair : pairs)
    script = base::replace_all(script, pair.original.native(), pair.copy.native());
  for (const auto& pair : pairs) {
    for (const std::string quote : {"'", "\""}) {
      const auto literal = base::replace_all(base::replace_all(pair.copy.native(), "\\", "\\\\"),
                                             quote, "\\" + quote);
      script = base::replace_all(script, quote + pair.original.filename().native() + quote,
                                 quote + literal + quote);
    }
  }
  return script;
}

FolderState state_of(const fs::path& folder) {
  FolderState state;
  if (const auto info = base::link_info(folder); !info || !info->is_dir()) return state;
  for (const auto& entry : base::entries_of(folder)) {
    if (const auto info = base::link_info(entry); info && info->is_file())
      state[entry] = {info->modified, info->size};
  }
  return state;
}

Result<Commit> verify_and_commit_sandbox(const fs::path& folder, const FolderState& before,
                                         const std::vector<StagingPair>& pairs,
                                         const ToolContext& context,
                                         const std::vector<fs::path>& backed_up,
                                         const CommitSeams& seams) {
  const auto changed = changed_files(folder, before, pairs);
  if (seams.listed) seams.listed();
  const auto copies = changed.empty()
                          ? Result<sandbox::PrivateFolder>(fail("nothing to keep aside"))
                          : private_folder();
  const auto files = take(changed, context, copies);
  TRY(verify(files));
  if (seams.checked) seams.checked();
  if (context.read_only && !files.empty()) return std::unexpected(READ_ONLY_REFUSAL);
  if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED);

  Commit commit;
  for (const auto& taken : files) {
    const auto name = name_of(taken.file);
    if (const auto written = write_back(taken, pairs, context, backed_up)) {
      commit.saved.push_back(name);
    } else {
      LOG.warn("[sandbox] Failed to commit {}: {}", name, written.error());
      // A refusal for want of a backup says so in its own sentence.
      commit.failures.push_back(written.error().starts_with(NOT_CHANGED)
                                    ? fmt::format("{} {}", written.error(), SCRIPTS_VERSION_STAYS)
                                    : fmt::format("Failed to save {}: {}", name, written.error()));
    }
  }
  return commit;
}

std::optional<std::string> office_fault(const fs::path& file, const fs::path& named) {
  const auto& name = named.empty() ? file : named;
  if (!is_office_file(name)) return std::nullopt;
  if (const auto report = validate(file, name);
      report.has_critical() && !is_encrypted_package(file, name))
    return report.to_tool_warnings();
  if (const auto warning = integrity::check_hardcode_ratio(file))
    LOG.info("[sandbox] Hardcode ratio warning for {}: {}", name_of(name), *warning);
  return std::nullopt;
}

std::string scan_workspace(const fs::path& workspace, std::size_t enough,
                           const std::function<void(const fs::path&)>& looked_at,
                           const std::set<std::string>& told) {
  const auto threshold = base::wall_now() - JUST_NOW;
  const auto root = WorkspaceRoot::open(workspace);
  std::string lines;
  if (!root) return lines;
  for (const auto& entry : base::entries_of(workspace)) {
    if (lines.size() >= enough) break;
    if (!base::is_one_of(base::extension(entry), {"xlsx", "docx"}) ||
        told.contains(entry.filename().native()))
      continue;
    // Where commands write the workspace directly, one may swap the name for a link at any
    // moment: the file is looked at and checked by one descriptor, opened beneath the workspace.
    const auto file = root->open(entry.filename(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!file) continue;
    const auto info = base::file_info(*file);
    if (!info || !info->is_file() || info->modified <= threshold) continue;
    if (looked_at) looked_at(entry);
    const fs::path opened = fmt::format("/proc/self/fd/{}", file->descriptor());
    if (is_encrypted_package(opened, entry)) continue;
    const auto report = base::extension(entry) == "docx" ? integrity::validate_docx(opened)
                                                         : integrity::validate_xlsx(opened);
    for (const auto& finding :
         {report.to_tool_warnings(), integrity::check_hardcode_ratio(opened)}) {
      if (finding) lines += fmt::format("{}: {}\n", name_of(entry), *finding);
    }
  }
  return lines;
}

}  // namespace velmar_desktop::tools::python
