#include "tools/code/backup_requests.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>

#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"
#include "workspace/file_history.h"
#include "workspace/layer_file.h"
#include "workspace/paths.h"
#include "workspace/root.h"

namespace velmar_desktop::tools {

constexpr base::Logger LOG("velmar_desktop::tools::python");

/// Names in the order they came, each once, up to `BackupRequests::KEPT_NAMES`; past that, only
/// that some were left out.
struct KeptNames {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  bool left_out = false;

  void add(std::string name) {
    if (seen.contains(name)) return;
    if (names.size() >= BackupRequests::KEPT_NAMES) {
      left_out = true;
      return;
    }
    seen.insert(name);
    names.push_back(std::move(name));
  }
};

namespace {

/// Identity of a file: its device and inode.
using Identity = std::pair<dev_t, ino_t>;

/// Of a backed-up file whose owner may not write it, what puts it back as it was.
struct KeptCopy {
  /// The name of its copy in the store.
  std::string copy;
  timespec modified;
};

/// A file that a call backed up, as it stood at its name then.
struct BackedUp {
  Identity file;
  std::optional<KeptCopy> kept;
};

/// The files backed up in a call, canonical, up to `BackupRequests::REMEMBERED_BACKUPS`: the one
/// changed the longest time ago is forgotten first, and backed up again at its next change.
class Remembered {
 public:
  const BackedUp* find(const fs::path& file) {
    const auto found = index_.find(file);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, found->second);
    return &found->second->second;
  }

  void remember(const fs::path& file, BackedUp backed_up) {
    if (const auto found = index_.find(file); found != index_.end()) {
      found->second->second = std::move(backed_up);
      order_.splice(order_.end(), order_, found->second);
      return;
    }
    if (index_.size() >= BackupRequests::REMEMBERED_BACKUPS) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(file, std::move(backed_up));
    index_.emplace(file, std::prev(order_.end()));
  }

  void forget(const fs::path& file) {
    if (const auto found = index_.find(file); found != index_.end()) {
      order_.erase(found->second);
      index_.erase(found);
    }
  }

 private:
  using Order = std::list<std::pair<fs::path, BackedUp>>;
  Order order_;
  std::map<fs::path, Order::iterator> index_;
};

}  // namespace

struct BackupRequests::Desk {
  base::File core_end;
  base::File script_end;
  fs::path workspace;
  file_history::FileHistoryConfig config;
  std::optional<std::string> conversation_id;
  std::string reason;
  /// The files backed up in this run, with the file that each name held then: a script's second
  /// write of a file replaces its own version, which needs none, but a file that another took the
  /// name of since is backed up too. Only the server's thread uses it.
  Remembered done;
  /// Those of them whose owner may not write them, apart: the command may change many other files
  /// between removing one and making another at its name, and putting it back needs its copy.
  Remembered kept;
  /// The sentences of the refusals that the sandbox asked about, and the files whose changes it
  /// was let make.
  std::mutex refused_lock;
  KeptNames refused;
  KeptNames changed;
  /// The files that the sandbox made for the command, or moved to a name that held none.
  KeptNames made;
  /// Set before the core's end stops reading, where an empty message means the end.
  std::atomic<bool> closing = false;
  /// Last, so that its thread has ended before the rest goes.
  base::TaskGroup server;
};

namespace {

constexpr char BACKED_UP = '1';
constexpr char REFUSED = '0';
constexpr char FAILED = '!';
constexpr char MOVED = '~';
/// What follows the path of the sandbox's word that it refused a change of a file whose owner may
/// not write it, which the answer then says.
constexpr std::string_view READ_ONLY = "read-only";
/// What follows the path of the sandbox's word that it made the file there for the command.
constexpr std::string_view MADE = "made";
/// What follows the path of the sandbox's word that it refused a new file at a name where the
/// command removed a file whose owner may not write it, with that file's device and inode.
constexpr std::string_view PUT_BACK = "put-back ";
/// A request brings one answer channel; room for a few more, so that those are taken and closed.
constexpr std::size_t MOST_PASSED = 4;

/// The file of the user's workspace that `request` names, canonical.
Result<fs::path> checked_target(const BackupRequests::Desk& desk, std::string_view request) {
  if (request.empty() || request.contains('\0')) return fail("not a path");
  const auto target = TRY(resolve_write_target(TRY(validate_write_path(request, desk.workspace))));
  // The workspace's own files are Velmar's, and a change there needs no backup.
  const auto own = base::canonical_path(desk.workspace).value_or(desk.workspace) / ".velmar";
  if (base::is_within(target, own)) return fail("not a file of the user");
  return target;
}

/// Which file stands at the slot, or none.
std::optional<Identity> file_at(const WriteSlot& slot) {
  struct stat info{};
  if (::fstatat(slot.folder.descriptor(), slot.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return Identity(info.st_dev, info.st_ino);
}

/// Why a backup was not made: the file at the name is not the one the request named.
struct Moved {};

/// Backs up `target` unless this run did already for the file that stands there; nothing where
/// nothing is there. With `expected`, only that very file is backed up, from the handle that was
/// compared with it: where another stands at the name, or none, `Moved`. A failure is worded as
/// the change's refusal.
std::expected<std::optional<Moved>, std::string> back_up(BackupRequests::Desk& desk,
                                                         const fs::path& target,
                                                         const std::optional<Identity>& expected) {
  const auto refused = [&](std::string_view failure) {
    return std::unexpected(file_history::not_changed(target, failure));
  };
  const auto root = WorkspaceRoot::open(desk.workspace);
  if (!root) return refused(root.error());
  const auto slot = root->slot(target, false);
  if (!slot) return refused(slot.error());
  const auto file = file_at(*slot);
  if (expected && file != expected) return Moved{};
  const auto* done = desk.done.find(target);
  if (file && done != nullptr && done->file == *file) return std::nullopt;
  std::optional<KeptCopy> kept;
  // A script's own request names no file: whatever regular file stands there is backed up.
  const auto existing = expected ? std::optional<base::FileInfo>() : slot->existing();
  if (desk.config.enabled && (expected || (existing && existing->is_file()))) {
    auto source = slot->open_existing(O_RDONLY);
    if (!source) return refused(source.error().message);
    struct stat opened{};
    if (::fstat(source->descriptor(), &opened) != 0) {
      if (expected) return Moved{};
      return refused(base::os_error(errno));
    }
    const Identity opened_file(opened.st_dev, opened.st_ino);
    if (expected && opened_file != *expected) return Moved{};
    const auto made =
        file_history::backup_open_file(std::move(*source), slot->path, desk.workspace, desk.config,
                                       desk.reason, desk.conversation_id);
    if (!made) return refused(made.error());
    if (*made && (opened.st_mode & S_IWUSR) == 0 && opened_file == file)
      kept = KeptCopy{(*made)->filename().string(), opened.st_mtim};
  }
  if (file) {
    if (kept)
      desk.kept.remember(target, {*file, kept});
    else
      desk.kept.forget(target);
    desk.done.remember(target, {*file, std::move(kept)});
  }
  return std::nullopt;
}

/// Puts the file `removed` back at `target` from the backup that this call made of it: a file
/// whose owner may not write it, which the command removed and then made another in its place,
/// which was refused. Nothing where anything stands at the name now. A failure gives the
/// system's words.
Result<> put_back(BackupRequests::Desk& desk, const fs::path& target, const Identity& removed) {
  const auto* done = desk.kept.find(target);
  if (done == nullptr || done->file != removed || !done->kept)
    return fail("the backup that this command made of it is no longer at hand");
  const auto& kept = *done->kept;
  const auto root = TRY(WorkspaceRoot::open(desk.workspace));
  const auto slot = TRY(root.slot(target, false));
  const auto copy = TRY(file_history::open_backup(kept.copy));
  struct stat status{};
  if (::fstat(copy.descriptor(), &status) != 0) return fail("{}", base::os_error(errno));
  const auto system = [](const base::FileError& error) { return error.message; };
  auto staged = slot.stage("", {.permissions = status.st_mode & 07777, .durable = false});
  if (!staged) return std::unexpected(system(staged.error()));
  if (const auto copied = workspace::copy_sparse(copy, staged->file(), status.st_size); !copied)
    return std::unexpected(system(copied.error()));
  const std::array<timespec, 2> times = {timespec{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                         kept.modified};
  if (::futimens(staged->file().descriptor(), times.data()) != 0 ||
      ::fsync(staged->file().descriptor()) != 0)
    return fail("{}", base::os_error(errno));
  if (const auto named = staged->commit_new(); !named)
    return std::unexpected(system(named.error()));
  return {};
}

/// Keeps the sentence with which a commit refuses a file whose owner may not write it, at
/// `target`, for the answer; gives the file's name in it.
std::string refuse_read_only(BackupRequests::Desk& desk, const fs::path& target) {
  const auto workspace = base::canonical_path(desk.workspace).value_or(desk.workspace);
  auto name = base::to_valid_utf8(base::path_text(target.lexically_relative(workspace)));
  const std::scoped_lock held(desk.refused_lock);
  desk.refused.add(
      fmt::format("Failed to save {}: Error writing file: {}", name, base::os_error(EACCES)));
  return name;
}

/// The system's error that a refusal ends with, for the script's exception; EIO where none does.
int cause_of(std::string_view refusal) {
  int cause = EIO;
  std::size_t longest = 0;
  for (int code = 1; code < 256; ++code) {
    const auto text = fmt::format(": {}.", base::os_error(code));
    if (refusal.ends_with(text) && text.size() > longest) {
      cause = code;
      longest = text.size();
    }
  }
  return cause;
}

/// One byte where the file is backed up or needs no backup, or where the request names no file
/// of the user, or where the file at its name is not the one that the sandbox named; where the
/// backup failed, a mark, the system's error in decimal, a space and the sentence that refuses the
/// change.
std::string answer(BackupRequests::Desk& desk, std::string_view request) {
  // The sandbox's requests are marked: the program whose change is refused gets only the system's
  // error, and the sentence goes into the call's answer. They name the file that the sandbox
  // looked at, after a NUL, as its device and inode: it will change that very file.
  const bool sandboxs = request.starts_with('\0');
  std::optional<Identity> expected;
  if (sandboxs) {
    request.remove_prefix(1);
    const auto end = request.find('\0');
    if (end != std::string_view::npos && request.substr(end + 1) == READ_ONLY) {
      // The sandbox refused to change a file whose owner may not write it, as a commit does.
      if (const auto target = checked_target(desk, request.substr(0, end)))
        refuse_read_only(desk, *target);
      return std::string(1, BACKED_UP);
    }
    if (end != std::string_view::npos && request.substr(end + 1).starts_with(PUT_BACK)) {
      // And the user's file that the command removed first goes back, so that it is never in
      // neither place; the word of any other process puts back nothing but what it removed.
      unsigned long long device = 0;
      unsigned long long inode = 0;
      const auto target = checked_target(desk, request.substr(0, end));
      if (!target || std::sscanf(std::string(request.substr(end + 1 + PUT_BACK.size())).c_str(),
                                 "%llu %llu", &device, &inode) != 2)
        return std::string(1, REFUSED);
      const auto name = refuse_read_only(desk, *target);
      const auto back = put_back(desk, *target, Identity(device, inode));
      if (back) return std::string(1, BACKED_UP);
      LOG.warn("[file_history] a removed read-only file was not put back: {}", back.error());
      // The system's own words, without the step that they came from.
      std::string_view cause = back.error();
      if (cause.starts_with("Failed to") && cause.contains(": "))
        cause.remove_prefix(cause.find(": ") + 2);
      const std::scoped_lock held(desk.refused_lock);
      desk.refused.add(fmt::format(
          "Not put back: {} was removed, and could not be restored from its backup: {}.", name,
          cause));
      return std::string(1, REFUSED);
    }
    if (end != std::string_view::npos && request.substr(end + 1) == MADE) {
      // Only remembered, so that the file is checked once the command has ended.
      if (const auto target = checked_target(desk, request.substr(0, end))) {
        const auto root = base::canonical_path(desk.workspace).value_or(desk.workspace);
        const auto name = base::path_text(target->lexically_relative(root));
        const std::scoped_lock held(desk.refused_lock);
        desk.made.add(name);
      }
      return std::string(1, BACKED_UP);
    }
    if (end != std::string_view::npos) {
      unsigned long long device = 0;
      unsigned long long inode = 0;
      if (std::sscanf(std::string(request.substr(end + 1)).c_str(), "%llu %llu", &device, &inode) !=
          2) {
        return std::string(1, REFUSED);
      }
      expected = Identity(static_cast<dev_t>(device), static_cast<ino_t>(inode));
      request = request.substr(0, end);
    }
  }
  const auto target = checked_target(desk, request);
  if (!target) {
    LOG.warn("[file_history] a script asked for a backup that is not made: {}", target.error());
    return std::string(1, REFUSED);
  }
  const auto made = back_up(desk, *target, expected);
  if (!made) {
    LOG.warn("[file_history] a script's backup was not made: {}", made.error());
    if (sandboxs) {
      const std::scoped_lock held(desk.refused_lock);
      desk.refused.add(made.error());
    }
    return fmt::format("{}{} {}", FAILED, cause_of(made.error()), made.error());
  }
  if (sandboxs && !*made) {
    const auto root = base::canonical_path(desk.workspace).value_or(desk.workspace);
    const auto name = base::path_text(target->lexically_relative(root));
    const std::scoped_lock held(desk.refused_lock);
    desk.changed.add(name);
  }
  return std::string(1, *made ? MOVED : BACKED_UP);
}

/// The descriptors that came with `message`, now held.
std::vector<base::File> passed_with(msghdr& message) {
  std::vector<base::File> passed;
  for (auto* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const auto count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int descriptor = -1;
      std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      passed.emplace_back(descriptor);
    }
  }
  return passed;
}

/// Each request comes with a channel of its own, and its answer goes there alone: all the
/// processes that a script forks share the socket of requests, and one must not read another's
/// answer, and so change its file before the backup is on the disk.
void serve(BackupRequests::Desk& desk) {
  std::array<char, PATH_MAX> request{};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * MOST_PASSED)> control{};
  while (true) {
    iovec bytes{.iov_base = request.data(), .iov_len = request.size()};
    msghdr message{};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    // Whole messages: one longer than any path is taken, and refused.
    const auto length =
        ::recvmsg(desk.core_end.descriptor(), &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 || (length == 0 && desk.closing)) return;
    const auto passed = passed_with(message);
    if (passed.size() != 1) {
      LOG.warn("[file_history] a script's request came without a channel for its answer");
      continue;
    }
    const auto size = static_cast<std::size_t>(length);
    const auto told = size <= request.size() ? answer(desk, std::string_view(request.data(), size))
                                             : std::string(1, REFUSED);
    // Never waits on the script: a channel that takes nothing now is the script's loss.
    ::send(passed.front().descriptor(), told.data(), told.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
}

}  // namespace

Result<BackupRequests> BackupRequests::open(const ToolContext& context, std::string_view reason) {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0)
    return fail("Cannot take a script's backups: {}", base::os_error(errno));
  auto desk = std::make_unique<Desk>();
  desk->core_end = base::File(ends[0]);
  desk->script_end = base::File(ends[1]);
  desk->workspace = context.workspace;
  desk->config = context.file_history;
  desk->conversation_id = context.conversation_id;
  desk->reason = reason;
  desk->server.spawn("script backups", [&desk = *desk](const std::stop_token&) { serve(desk); });
  return BackupRequests(std::move(desk));
}

BackupRequests::BackupRequests(std::unique_ptr<Desk> desk) : desk_(std::move(desk)) {}

BackupRequests::BackupRequests(BackupRequests&&) noexcept = default;

BackupRequests::~BackupRequests() {
  // A request that is being served gets its answer first.
  if (!desk_) return;
  desk_->closing = true;
  ::shutdown(desk_->core_end.descriptor(), SHUT_RD);
}

const base::File& BackupRequests::script_end() const {
  return desk_->script_end;
}

std::vector<std::string> BackupRequests::refusals() const {
  const std::scoped_lock held(desk_->refused_lock);
  return desk_->refused.names;
}

std::vector<std::string> BackupRequests::changed() const {
  const std::scoped_lock held(desk_->refused_lock);
  return desk_->changed.names;
}

std::vector<std::string> BackupRequests::made() const {
  const std::scoped_lock held(desk_->refused_lock);
  return desk_->made.names;
}

BackupRequests::LeftOut BackupRequests::left_out() const {
  const std::scoped_lock held(desk_->refused_lock);
  return {.refusals = desk_->refused.left_out,
          .changed = desk_->changed.left_out,
          .made = desk_->made.left_out};
}

}  // namespace velmar_desktop::tools
