#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "base/number.h"
#include "base/text.h"

namespace support {

/// The processes but this one whose command line holds `token`, as this process's namespace sees
/// them: what a test left running, when it names them with a token of its own.
inline std::vector<pid_t> processes_with(std::string_view token) {
  std::vector<pid_t> found;
  for (const auto& entry : base::entries_of("/proc")) {
    const auto id = base::parse_u64(entry.filename().native());
    const auto line = base::read_file(entry / "cmdline").value_or("");
    if (id && *id != static_cast<std::uint64_t>(::getpid()) && line.contains(token))
      found.push_back(static_cast<pid_t>(*id));
  }
  return found;
}

/// As `processes_with`, without the sandbox's own processes: a command is answered once they have
/// ended all that it started, before they have ended themselves, and their command lines hold
/// the command's.
inline std::vector<pid_t> command_processes_with(std::string_view token) {
  auto found = processes_with(token);
  std::erase_if(found, [](pid_t id) {
    const auto name = base::read_file("/proc/" + std::to_string(id) + "/comm");
    // One that has ended meanwhile is no leftover either.
    return !name || *name == "velmar-sandbox\n";
  });
  return found;
}

/// Whether the process has been killed and not yet reaped, or is gone: a SIGKILL waits for it, or
/// it has ended. A kill takes effect when the kernel next runs the process, which on a loaded
/// system may come a while after the one that sent it has gone on.
inline bool killed(pid_t id) {
  const auto status = base::read_file("/proc/" + std::to_string(id) + "/status");
  if (!status) return true;
  constexpr std::uint64_t KILL = std::uint64_t{1} << (SIGKILL - 1);
  for (const auto line : base::lines(*status)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = line.substr(0, colon);
    const auto value = base::trim(line.substr(colon + 1));
    if (name == "State" && (value.starts_with('Z') || value.starts_with('X'))) return true;
    // The process's own set and the one that its threads share.
    std::uint64_t pending = 0;
    if ((name == "SigPnd" || name == "ShdPnd") &&
        std::from_chars(value.data(), value.data() + value.size(), pending, 16).ec == std::errc() &&
        (pending & KILL) != 0)
      return true;
  }
  return false;
}

/// The children of this process, whether they run or wait to be reaped.
inline std::set<pid_t> children_of_this_process() {
  std::set<pid_t> found;
  for (const auto& entry : base::entries_of("/proc")) {
    const auto id = base::parse_u64(entry.filename().native());
    const auto stat = base::read_file(entry / "stat").value_or("");
    // The state and the parent follow the name, which may hold anything.
    const auto fields = base::split_whitespace(std::string_view(stat).substr(stat.rfind(')') + 1));
    if (id && fields.size() > 1 &&
        base::parse_u64(fields[1]) == static_cast<std::uint64_t>(::getpid()))
      found.insert(static_cast<pid_t>(*id));
  }
  return found;
}

/// How much of a command line a test's failure shows.
inline constexpr std::size_t SHOWN_COMMAND_BYTES = 300;

/// A process as a test's failure names it: its id, state, name and command line.
inline std::string process_description(pid_t id) {
  const auto folder = "/proc/" + std::to_string(id);
  const auto stat = base::read_file(folder + "/stat");
  if (!stat) return std::to_string(id) + " (gone)";
  const auto fields = base::split_whitespace(std::string_view(*stat).substr(stat->rfind(')') + 1));
  // The sandbox's holds a profile of many lines.
  auto line = base::to_valid_utf8(base::read_file(folder + "/cmdline").value_or(""));
  std::ranges::replace(line, '\0', ' ');
  std::ranges::replace(line, '\n', ' ');
  const auto name = base::read_file(folder + "/comm").value_or("");
  return std::to_string(id) + ' ' + std::string(fields.empty() ? "?" : fields[0]) + ' ' +
         std::string(base::trim(name)) + ": " +
         base::shorten(base::trim(line), SHOWN_COMMAND_BYTES);
}

/// While it lives, what the children of this process leave to their parent's parent comes to this
/// process instead of to init, which reaps only here and there; no one reaps it here.
class ChildrenAndOrphans {
 public:
  ChildrenAndOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ChildrenAndOrphans(const ChildrenAndOrphans&) = delete;
  ChildrenAndOrphans& operator=(const ChildrenAndOrphans&) = delete;
  ~ChildrenAndOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  /// The children of this process, alive or waiting to be reaped, that it did not have at the
  /// start, one a line: none once what an earlier call left to be reaped off the caller's way has
  /// ended. Described as they are found, since one may end before a failure could name it.
  std::string new_ones() const {
    std::string described;
    for (const auto& child : children()) {
      if (!before_.contains(child)) described += process_description(child.first) + '\n';
    }
    return described;
  }

 private:
  /// A child by its id and the time it started: one that has been reaped may leave its id to
  /// another.
  using Started = std::pair<pid_t, std::uint64_t>;

  static std::set<Started> children() {
    std::set<Started> found;
    for (const pid_t id : children_of_this_process()) {
      const auto stat = base::read_file("/proc/" + std::to_string(id) + "/stat").value_or("");
      const auto fields =
          base::split_whitespace(std::string_view(stat).substr(stat.rfind(')') + 1));
      // Reaped meanwhile.
      if (fields.size() <= START_FIELD) continue;
      found.emplace(id, base::parse_u64(fields[START_FIELD]).value_or(0));
    }
    return found;
  }

  /// Where the start time stands among the fields that follow the name.
  static constexpr std::size_t START_FIELD = 19;
  std::set<Started> before_ = children();
};

/// The address space that this process has taken, in bytes: what a limit on it counts.
inline std::uint64_t address_space_size() {
  const auto status = base::read_file("/proc/self/status").value_or("");
  for (const auto line : base::lines(status)) {
    if (!line.starts_with("VmSize:")) continue;
    const auto fields = base::split_whitespace(line);
    if (fields.size() > 1) return base::parse_u64(fields[1]).value_or(0) << 10;
  }
  return 0;
}

/// What `work` gives in a child that may take no more than `room` bytes beyond the address space
/// that it starts with (which the threads of some libraries make large), nor more than five
/// minutes, which a busy machine's slowest honest work stays well within: the text, or how it
/// ended.
inline std::string in_small_child(const std::function<std::string()>& work,
                                  rlim_t room = rlim_t{512} << 20) {
  std::array<int, 2> pipe{};
  if (::pipe(pipe.data()) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const rlim_t bound = address_space_size() + room;
    const rlimit small{.rlim_cur = bound, .rlim_max = bound};
    ::setrlimit(RLIMIT_AS, &small);
    ::alarm(300);
    try {
      const auto text = work();
      if (::write(pipe[1], text.data(), text.size()) < 0) ::_exit(2);
    } catch (const std::exception& error) {
      const std::string text = std::string("threw ") + error.what();
      if (::write(pipe[1], text.data(), text.size()) < 0) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t count = 0; (count = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(count));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return fmt::format("ended by signal {}", WTERMSIG(status));
  return text;
}

}  // namespace support
