#include "tools/code/backup_requests.h"

#include <array>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>

#include <sys/socket.h>

#include "base/log.h"
#include "base/tasks.h"
#include "workspace/file_history.h"
#include "workspace/paths.h"
#include "workspace/root.h"

namespace velmar_desktop::tools {

constexpr base::Logger LOG("velmar_desktop::tools::python");

struct BackupRequests::Desk {
  base::File core_end;
  base::File script_end;
  fs::path workspace;
  file_history::FileHistoryConfig config;
  std::optional<std::string> conversation_id;
  std::string reason;
  /// The files backed up in this run, canonical: a script's second write of a file replaces its
  /// own version, which needs none.
  std::set<fs::path> done;
  /// Last, so that its thread has ended before the rest goes.
  base::TaskGroup server;
};

namespace {

constexpr char BACKED_UP = '1';
constexpr char REFUSED = '0';

/// Backs up the file of the workspace that `request` names; nothing where nothing is there.
Result<> back_up(BackupRequests::Desk& desk, std::string_view request) {
  if (request.empty() || request.contains('\0')) return fail("not a path");
  const auto path = TRY(validate_write_path(request, desk.workspace));
  const auto target = TRY(resolve_write_target(path));
  const auto root = TRY(WorkspaceRoot::open(desk.workspace));
  // The workspace's own files are Velmar's, and a change there needs no backup.
  if (base::is_within(target, root.path() / ".velmar")) return fail("not a file of the user");
  if (desk.done.contains(target)) return {};
  const auto slot = TRY(root.slot(target, false));
  TRY(file_history::back_up_slot(slot, desk.workspace, desk.config, desk.reason,
                                 desk.conversation_id));
  desk.done.insert(target);
  return {};
}

void serve(BackupRequests::Desk& desk) {
  std::array<char, PATH_MAX> request{};
  while (true) {
    // Whole messages: one longer than any path is taken, and refused.
    const auto length =
        ::recv(desk.core_end.descriptor(), request.data(), request.size(), MSG_TRUNC);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return;
    const auto size = static_cast<std::size_t>(length);
    const auto done = size <= request.size() ? back_up(desk, std::string_view(request.data(), size))
                                             : fail("a path too long");
    if (!done) LOG.warn("[file_history] a script's backup was not made: {}", done.error());
    const char answer = done ? BACKED_UP : REFUSED;
    if (::send(desk.core_end.descriptor(), &answer, 1, MSG_NOSIGNAL) != 1) return;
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
  if (desk_) ::shutdown(desk_->core_end.descriptor(), SHUT_RD);
}

const base::File& BackupRequests::script_end() const {
  return desk_->script_end;
}

}  // namespace velmar_desktop::tools
