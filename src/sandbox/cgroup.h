#pragma once

/// Bounds on all the processes of a command together, where the user's session delegates a
/// cgroup (version 2) to this process. Elsewhere each process of a command is bounded alone, by
/// `velmar-sandbox`.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/files.h"

namespace velmar_desktop::sandbox {

/// The folder of this process's cgroup of version 2, from the `0::` line of /proc/self/cgroup and
/// the cgroup2 mount in /proc/self/mountinfo. None on a system that has only version 1.
std::optional<fs::path> own_cgroup(std::string_view cgroups, std::string_view mountinfo);

/// What all the processes of one command may use together.
struct CommandBounds {
  std::uint64_t memory = 0;
  std::uint64_t processes = 0;
};

/// What a command's cgroup saw of its end.
struct CgroupEnding {
  /// The kernel ended its processes because together they used all the memory they may.
  bool out_of_memory = false;
  /// It tried to run more processes or threads than it may.
  bool out_of_processes = false;
  /// The most memory that its processes used together, where the kernel tells it.
  std::optional<std::uint64_t> peak_memory;
};

/// The cgroup of one command, made with its bounds. `velmar-sandbox --cgroup <path>` joins it
/// before it starts anything. Whatever still runs in it is killed, and it is removed, by `finish`
/// or at the latest when this ends.
class CommandCgroup {
 public:
  CommandCgroup(CommandCgroup&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  CommandCgroup& operator=(CommandCgroup&&) = delete;
  ~CommandCgroup();

  const fs::path& path() const { return path_; }

  /// Reads what the command met, then kills what is left and removes the cgroup.
  CgroupEnding finish();

 private:
  friend class SessionCgroup;
  explicit CommandCgroup(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

/// A cgroup delegated to this process, prepared so that commands can have cgroups of their own
/// below it.
class SessionCgroup {
 public:
  /// The cgroup at `folder`, when the user may write it, its `cgroup.procs` and its
  /// `cgroup.subtree_control`, and it offers the memory and process controllers. Its processes
  /// move to a leaf of their own (the rule of version 2: a cgroup whose children are bounded holds
  /// no process), the controllers are turned on for its children, and the empty command cgroups
  /// that an ended core left are removed. None when it cannot be used: then nothing was
  /// written, unless it failed halfway. A cgroup named as that leaf stands for its parent, so
  /// that a second core beside the first shares the session's.
  static std::optional<SessionCgroup> prepare(fs::path folder);

  const fs::path& path() const { return path_; }
  /// Where the commands' cgroups are, below one that bounds the memory of them all together.
  fs::path commands() const;
  /// Of each command, and of all their memory together.
  const CommandBounds& bounds() const { return bounds_; }

  /// A fresh cgroup for one command, with the bounds set.
  Result<CommandCgroup> command_cgroup() const;

 private:
  SessionCgroup(fs::path path, CommandBounds bounds) : path_(std::move(path)), bounds_(bounds) {}
  fs::path path_;
  CommandBounds bounds_;
};

/// This process's delegated cgroup, prepared at the first call; none where the session delegates
/// none.
const std::optional<SessionCgroup>& session_cgroup();

}  // namespace velmar_desktop::sandbox
