#include "sandbox/cgroup.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/log.h"
#include "base/number.h"
#include "base/tasks.h"
#include "base/text.h"
#include "sandbox/mount_table.h"

namespace velmar_desktop::sandbox {
namespace {

constexpr base::Logger LOG("velmar_desktop::sandbox");

/// Where the processes of the session's cgroup go, since a cgroup whose children have bounds may
/// hold none itself.
constexpr std::string_view CORE_LEAF = "velmar-core";
/// Holds the commands' cgroups, and bounds them all together, so that commands run side by side
/// take no more than one may.
constexpr std::string_view COMMANDS = "velmar-commands";
constexpr std::string_view COMMAND_PREFIX = "velmar-command-";
/// As many as `velmar-sandbox` lets one command run where it bounds them itself.
constexpr std::uint64_t MAX_PROCESSES = 512;
/// Processes that start while the others move may be missed by one pass.
constexpr int MOVE_PASSES = 8;
/// Killed processes leave their cgroup at once but for those stuck in the kernel.
constexpr std::chrono::seconds EMPTYING_LIMIT(5);
/// Longer than any of the few lines of an events file.
constexpr std::size_t CONTROL_BYTES = 4096;

bool writable(const fs::path& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

/// A write of the kernel's control files must be one write(2), with the kernel's answer.
bool write_control(const fs::path& file, std::string_view text) {
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool written =
      ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int cause = errno;
  ::close(descriptor);
  errno = cause;
  return written;
}

std::string read_control(const fs::path& file) {
  return base::read_file(file).value_or("");
}

/// A number in a file of `key value` lines, such as memory.events.
std::uint64_t count_in(std::string_view text, std::string_view key) {
  for (const auto line : base::lines(text)) {
    const auto words = base::split_whitespace(line);
    if (words.size() == 2 && words[0] == key) return base::parse_u64(words[1]).value_or(0);
  }
  return 0;
}

/// Ours, and marked as delegated by the session's manager: it also hands the user cgroups that it
/// still manages itself, such as each application's own scope, and root may write any cgroup.
bool delegated_to_us(const fs::path& folder) {
  struct stat status{};
  if (::stat(folder.c_str(), &status) != 0 || status.st_uid != ::geteuid()) return false;
  for (const auto* mark : {"trusted.delegate", "user.delegate"}) {
    char value[2] = {};
    if (::getxattr(folder.c_str(), mark, value, 1) == 1 && value[0] == '1') return true;
  }
  return false;
}

bool offers_bounds(const fs::path& folder) {
  const auto offered = read_control(folder / "cgroup.controllers");
  const auto controllers = base::split_whitespace(offered);
  const auto has = [&](std::string_view name) {
    return std::find(controllers.begin(), controllers.end(), name) != controllers.end();
  };
  return has("memory") && has("pids");
}

/// The least of the machine's memory and the bounds of the cgroup and those above it.
std::uint64_t memory_available(const fs::path& folder) {
  auto memory = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  for (auto at = folder; base::is_file(at / "memory.max"); at = at.parent_path()) {
    if (const auto bound = base::parse_u64(base::trim(read_control(at / "memory.max"))))
      memory = std::min(memory, *bound);
    if (at == at.parent_path()) break;
  }
  return memory;
}

std::vector<std::string_view> words_of(const std::string& text) {
  return base::split_whitespace(text);
}

/// Moves every process of `folder` into `leaf`.
bool move_processes(const fs::path& folder, const fs::path& leaf) {
  for (int pass = 0; pass < MOVE_PASSES; ++pass) {
    const auto listed = read_control(folder / "cgroup.procs");
    const auto processes = words_of(listed);
    if (processes.empty()) return true;
    for (const auto process : processes) {
      if (!write_control(leaf / "cgroup.procs", process) && errno != ESRCH) return false;
    }
  }
  return words_of(read_control(folder / "cgroup.procs")).empty();
}

/// The process that made a command cgroup, from its name.
std::optional<pid_t> maker_of(std::string_view name) {
  const auto rest = base::strip_prefix(name, COMMAND_PREFIX);
  if (!rest) return std::nullopt;
  const auto id = base::parse_u64(rest->substr(0, rest->find('-')));
  if (!id || *id == 0 || *id > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(*id);
}

/// An empty one goes; one that still holds processes cannot be removed.
void remove_left_behind(const fs::path& folder) {
  for (const auto& entry : base::entries_of(folder)) {
    const auto maker = maker_of(entry.filename().native());
    if (!maker || !base::is_dir(entry)) continue;
    const bool ended = *maker == ::getpid() || (::kill(*maker, 0) != 0 && errno == ESRCH);
    if (ended && ::rmdir(entry.c_str()) == 0)
      LOG.info("removed a command's cgroup left behind: {}", base::path_text(entry));
  }
}

void kill_all_in(const fs::path& folder) {
  if (write_control(folder / "cgroup.kill", "1")) return;
  // Before Linux 5.14, one by one; what they start meanwhile is caught on the next pass.
  for (int pass = 0; pass < MOVE_PASSES; ++pass) {
    const auto listed = read_control(folder / "cgroup.procs");
    for (const auto process : words_of(listed)) {
      if (const auto id = base::parse_u64(process)) ::kill(static_cast<pid_t>(*id), SIGKILL);
    }
  }
}

bool populated(const fs::path& folder) {
  return count_in(read_control(folder / "cgroup.events"), "populated") != 0;
}

void kill_and_remove(const fs::path& folder) {
  kill_all_in(folder);
  const auto deadline = base::now() + EMPTYING_LIMIT;
  while (populated(folder) && base::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
    LOG.warn("cannot remove a command's cgroup {}: {}", base::path_text(folder),
             base::os_error(errno));
  }
}

std::string errno_text() {
  return base::os_error(errno);
}

Result<> write_setting(const fs::path& folder, std::string_view name, std::string_view value) {
  if (write_control(folder / name, value)) return {};
  return fail("{}: {}", name, errno_text());
}

Result<> make_cgroup(const fs::path& folder) {
  if (::mkdir(folder.c_str(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) == 0 ||
      errno == EEXIST) {
    return {};
  }
  return fail("{}: {}", base::path_text(folder), errno_text());
}

Result<> bound_memory(const fs::path& folder, std::uint64_t memory) {
  TRY(write_setting(folder, "memory.max", std::to_string(memory)));
  // Swap would only let a memory bomb slow the whole desktop down before it is ended. Without swap
  // accounting, there is no swap to bound.
  if (!write_control(folder / "memory.swap.max", "0") && errno != ENOENT)
    return fail("memory.swap.max: {}", errno_text());
  return {};
}

/// What a control file says, read once from a descriptor opened beforehand.
std::string read_control(const base::File& file) {
  return file.read_some(CONTROL_BYTES).value_or("");
}

}  // namespace

/// Makes the next command's cgroup before it is asked for, and removes those of finished commands,
/// on a thread of its own, off the way of the calls. A cgroup it keeps ready was never used.
class CgroupKeeper {
 public:
  CgroupKeeper(fs::path commands, CommandBounds bounds)
      : commands_(std::move(commands)), bounds_(bounds) {
    tasks_.spawn("command cgroups", [this](const std::stop_token& stop) { work(stop); });
  }
  CgroupKeeper(const CgroupKeeper&) = delete;
  CgroupKeeper& operator=(const CgroupKeeper&) = delete;

  ~CgroupKeeper() {
    tasks_.stop_and_join();
    for (const auto& folder : finished_) kill_and_remove(folder);
    ready_.reset();
  }

  /// The one kept ready, or one made now when there is none; the next is made meanwhile.
  Result<CommandCgroup> take() {
    {
      const std::lock_guard lock(mutex_);
      wanted_ = true;
      changed_.notify_all();
      if (ready_) {
        auto taken = std::move(*ready_);
        ready_.reset();
        return taken;
      }
    }
    return make();
  }

  /// Of a command that has ended and whose processes were killed.
  void remove_later(fs::path folder) {
    const std::lock_guard lock(mutex_);
    finished_.push_back(std::move(folder));
    changed_.notify_all();
  }

  void wait_for_removals() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_.empty() && !busy_; });
  }

 private:
  Result<CommandCgroup> make() {
    const auto folder = commands_ / fmt::format("{}{}-{}", COMMAND_PREFIX, ::getpid(),
                                                base::to_hex(base::random_bytes(6)));
    if (::mkdir(folder.c_str(), S_IRWXU) != 0)
      return fail("Cannot bound the command: {}", errno_text());
    CommandCgroup made(folder, this);
    TRY(with_context(bound_memory(folder, bounds_.memory), "Cannot bound the command"));
    TRY(with_context(write_setting(folder, "memory.oom.group", "1"), "Cannot bound the command"));
    TRY(with_context(write_setting(folder, "pids.max", std::to_string(bounds_.processes)),
                     "Cannot bound the command"));
    TRY(with_context(made.open_controls(), "Cannot bound the command"));
    return made;
  }

  void work(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, stop, [&] { return !finished_.empty() || (wanted_ && !ready_); });
      if (stop.stop_requested()) return;
      const bool making = wanted_ && !ready_;
      auto finished = std::exchange(finished_, {});
      busy_ = true;
      lock.unlock();
      // The next command's first, since it may be asked for at once.
      std::optional<CommandCgroup> made;
      if (making) {
        if (auto fresh = make()) {
          made.emplace(std::move(*fresh));
        } else {
          LOG.warn("cannot make a command's cgroup beforehand: {}", fresh.error());
        }
      }
      for (const auto& folder : finished) kill_and_remove(folder);
      lock.lock();
      // After a failure, the next command makes its own, and tries again for the one after.
      if (made && !ready_) ready_.emplace(std::move(*made));
      if (making && !made) wanted_ = false;
      busy_ = false;
      changed_.notify_all();
    }
  }

  const fs::path commands_;
  const CommandBounds bounds_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  /// Whether a cgroup should be kept ready: from the start, until making one fails, and again from
  /// the next command on.
  bool wanted_ = true;
  bool busy_ = false;
  std::optional<CommandCgroup> ready_;
  std::vector<fs::path> finished_;
  /// Last, so that its thread has stopped before the rest goes.
  base::TaskGroup tasks_;
};

std::optional<fs::path> own_cgroup(std::string_view cgroups, std::string_view mountinfo) {
  std::optional<std::string_view> own;
  for (const auto line : base::lines(cgroups)) {
    if (const auto path = base::strip_prefix(line, "0::")) own = *path;
  }
  if (!own || !own->starts_with('/')) return std::nullopt;
  for (const auto line : base::lines(mountinfo)) {
    const auto fields = base::split_whitespace(line);
    const auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || separator == fields.end() || separator + 1 == fields.end() ||
        *(separator + 1) != "cgroup2") {
      continue;
    }
    // The mount shows the tree from its root, which the path of a process then begins with.
    const auto root = unescaped_mount_field(fields[3]);
    const auto relative = fs::path(*own).lexically_relative(root);
    if (relative.empty() || relative.native().starts_with("..")) continue;
    return (fs::path(unescaped_mount_field(fields[4])) / relative).lexically_normal();
  }
  return std::nullopt;
}

CommandCgroup::CommandCgroup(CommandCgroup&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      keeper_(other.keeper_),
      memory_events_(std::move(other.memory_events_)),
      pids_events_(std::move(other.pids_events_)),
      kill_(std::move(other.kill_)) {}

CommandCgroup::~CommandCgroup() {
  if (path_.empty()) return;
  memory_events_ = base::File();
  pids_events_ = base::File();
  kill_ = base::File();
  kill_and_remove(path_);
}

Result<> CommandCgroup::open_controls() {
  const auto open = [&](std::string_view name, int flags) -> Result<base::File> {
    auto file = base::File::open(path_ / name, flags | O_CLOEXEC);
    if (!file) return fail("{}: {}", name, file.error().message);
    return std::move(*file);
  };
  memory_events_ = TRY(open("memory.events", O_RDONLY));
  pids_events_ = TRY(open("pids.events", O_RDONLY));
  kill_ = TRY(open("cgroup.kill", O_WRONLY));
  return {};
}

CgroupEnding CommandCgroup::finish() {
  const auto memory = read_control(memory_events_);
  CgroupEnding ending{
      .out_of_memory = count_in(memory, "oom_kill") + count_in(memory, "oom_group_kill") > 0,
      .out_of_processes = count_in(read_control(pids_events_), "max") > 0};
  // Only then does anyone ask for it.
  if (ending.out_of_memory)
    ending.peak_memory = base::parse_u64(base::trim(read_control(path_ / "memory.peak")));
  if (::write(kill_.descriptor(), "1", 1) != 1) kill_all_in(path_);
  memory_events_ = base::File();
  pids_events_ = base::File();
  kill_ = base::File();
  auto folder = std::exchange(path_, {});
  if (keeper_ != nullptr) {
    keeper_->remove_later(std::move(folder));
  } else {
    kill_and_remove(folder);
  }
  return ending;
}

std::optional<SessionCgroup> SessionCgroup::prepare(fs::path folder) {
  if (folder.filename() == CORE_LEAF) folder = folder.parent_path();
  if (!delegated_to_us(folder)) return std::nullopt;
  return set_up(std::move(folder));
}

std::optional<SessionCgroup> SessionCgroup::prepare_as_root(fs::path folder) {
  if (::geteuid() != 0) return std::nullopt;
  if (folder.filename() == CORE_LEAF) folder = folder.parent_path();
  return set_up(std::move(folder));
}

std::optional<SessionCgroup> SessionCgroup::set_up(fs::path folder) {
  if (!writable(folder) || !writable(folder / "cgroup.procs") ||
      !writable(folder / "cgroup.subtree_control") || !offers_bounds(folder)) {
    return std::nullopt;
  }
  const auto leaf = folder / CORE_LEAF;
  const auto commands = folder / COMMANDS;
  // Half, as for one process where there is no cgroup: the desktop, the window and the core keep
  // the rest, and commands get as much as one process would get alone.
  const CommandBounds bounds{.memory = memory_available(folder) / 2, .processes = MAX_PROCESSES};
  const auto prepared = [&]() -> Result<> {
    // The root of the tree may hold processes and still bound its children; any other cgroup
    // refuses while it holds one, and then its processes move to the leaf. Nothing moves out of
    // the root, which holds the whole system's.
    if (!write_control(folder / "cgroup.subtree_control", "+memory +pids")) {
      if (errno != EBUSY) return fail("cgroup.subtree_control: {}", errno_text());
      TRY(make_cgroup(leaf));
      if (!move_processes(folder, leaf)) return fail("cannot move its processes: {}", errno_text());
      TRY(write_setting(folder, "cgroup.subtree_control", "+memory +pids"));
    }
    TRY(make_cgroup(commands));
    TRY(bound_memory(commands, bounds.memory));
    return write_setting(commands, "cgroup.subtree_control", "+memory +pids");
  }();
  if (!prepared) {
    LOG.warn("cannot bound commands in the cgroup {}: {}", base::path_text(folder),
             prepared.error());
    return std::nullopt;
  }
  remove_left_behind(commands);
  LOG.info("commands are bounded in the cgroup {} to {} MiB and {} processes each",
           base::path_text(commands), bounds.memory >> 20, bounds.processes);
  return SessionCgroup(std::move(folder), bounds);
}

SessionCgroup::SessionCgroup(fs::path path, CommandBounds bounds)
    : path_(std::move(path)),
      bounds_(bounds),
      keeper_(std::make_unique<CgroupKeeper>(path_ / COMMANDS, bounds_)) {}

SessionCgroup::SessionCgroup(SessionCgroup&&) noexcept = default;
SessionCgroup::~SessionCgroup() = default;

Result<CommandCgroup> SessionCgroup::command_cgroup() const {
  return keeper_->take();
}

void SessionCgroup::wait_for_removals() const {
  keeper_->wait_for_removals();
}

fs::path SessionCgroup::commands() const {
  return path_ / COMMANDS;
}

fs::path SessionCgroup::core() const {
  return base::is_dir(path_ / CORE_LEAF) ? path_ / CORE_LEAF : path_;
}

std::optional<fs::path> own_cgroup() {
  return own_cgroup(read_control("/proc/self/cgroup"), read_control("/proc/self/mountinfo"));
}

namespace {

/// This process's own cgroup as `prepare` makes it ready for commands.
std::optional<SessionCgroup> own_prepared(std::optional<SessionCgroup> (*prepare)(fs::path)) {
  const auto folder = own_cgroup();
  if (!folder) return std::nullopt;
  return prepare(*folder);
}

}  // namespace

const std::optional<SessionCgroup>& session_cgroup() {
  static const auto prepared = own_prepared(&SessionCgroup::prepare);
  return prepared;
}

const std::optional<SessionCgroup>& roots_cgroup() {
  static const auto prepared = own_prepared(&SessionCgroup::prepare_as_root);
  return prepared;
}

}  // namespace velmar_desktop::sandbox
