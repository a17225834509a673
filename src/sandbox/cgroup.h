#pragma once

/// Bounds on all the processes of a command together, where the user's session delegates a
/// cgroup (version 2) to this process, or where it runs as root, who needs no delegation. Elsewhere
/// each process of a command is bounded alone, by `velmar-sandbox`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/files.h"

namespace velmar_desktop::sandbox {

/// The folder of this process's cgroup of version 2, from the `0::` line of /proc/self/cgroup and
/// the cgroup2 mount in /proc/self/mountinfo. None on a system that has only version 1.
std::optional<fs::path> own_cgroup(std::string_view cgroups, std::string_view mountinfo);
/// As above, from this process's own files.
std::optional<fs::path> own_cgroup();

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

class CgroupKeeper;

/// The cgroup of one command, made with its bounds and never used before. `velmar-sandbox
/// --cgroup <path>` joins it before it starts anything. Whatever still runs in it is killed by
/// `finish`, or at the latest when this ends; it is removed afterwards.
class CommandCgroup {
 public:
  CommandCgroup(CommandCgroup&& other) noexcept;
  CommandCgroup& operator=(CommandCgroup&&) = delete;
  ~CommandCgroup();

  const fs::path& path() const { return path_; }

  /// Reads what the command met and kills what is left. The cgroup is removed off the caller's
  /// way, where a `SessionCgroup` made it.
  CgroupEnding finish();

 private:
  friend class CgroupKeeper;
  friend class SessionCgroup;
  CommandCgroup(fs::path path, CgroupKeeper* keeper) : path_(std::move(path)), keeper_(keeper) {}
  /// Opened with the cgroup, so that its end costs the call no open(2).
  Result<> open_controls();

  fs::path path_;
  CgroupKeeper* keeper_ = nullptr;
  base::File memory_events_;
  base::File pids_events_;
  base::File kill_;
};

/// A cgroup delegated to this process, or root's own, prepared so that commands can have cgroups
/// of their own below it.
class SessionCgroup {
 public:
  /// The cgroup at `folder`, when it is delegated, the user may write it, its `cgroup.procs` and
  /// its `cgroup.subtree_control`, and it offers the memory and process controllers. Its processes
  /// move to a leaf of their own (the rule of version 2: a cgroup whose children are bounded holds
  /// no process), the controllers are turned on for its children, and the empty command cgroups
  /// that an ended core left are removed. None when it cannot be used: then nothing was
  /// written, unless it failed halfway. A cgroup named as that leaf stands for its parent, so
  /// that a second core beside the first shares the session's.
  static std::optional<SessionCgroup> prepare(fs::path folder);
  /// As `prepare`, for root, who may write any cgroup and so needs no delegation: at `folder`, this
  /// process's own, which its manager may have given it without a mark. The root of the tree keeps
  /// its processes, since it may bound its children while it holds some. None for anyone else.
  static std::optional<SessionCgroup> prepare_as_root(fs::path folder);

  const fs::path& path() const { return path_; }
  /// Where this process and those beside it are: the leaf they moved to, or the cgroup itself.
  fs::path core() const;
  /// Where the commands' cgroups are, below one that bounds the memory of them all together.
  fs::path commands() const;
  /// Of each command, and of all their memory together.
  const CommandBounds& bounds() const { return bounds_; }

  /// A fresh cgroup for one command, with the bounds set. One is kept ready, made before it is
  /// asked for, so that a command mostly only takes it; the next is made meanwhile.
  Result<CommandCgroup> command_cgroup() const;

  /// Waits until the cgroups of the commands that have finished are removed.
  void wait_for_removals() const;

  SessionCgroup(SessionCgroup&&) noexcept;
  SessionCgroup& operator=(SessionCgroup&&) = delete;
  /// Removes the cgroup kept ready, and those of finished commands once they are empty.
  ~SessionCgroup();

 private:
  SessionCgroup(fs::path path, CommandBounds bounds);
  static std::optional<SessionCgroup> set_up(fs::path folder);
  fs::path path_;
  CommandBounds bounds_;
  std::unique_ptr<CgroupKeeper> keeper_;
};

/// This process's delegated cgroup, prepared at the first call; none where the session delegates
/// none.
const std::optional<SessionCgroup>& session_cgroup();

/// This process's own cgroup prepared by `SessionCgroup::prepare_as_root` at the first call; none
/// for anyone but root, and where no writable hierarchy of version 2 offers the controllers (as
/// where a system mounts version 1 alone, or version 2 beside it without them).
const std::optional<SessionCgroup>& roots_cgroup();

}  // namespace velmar_desktop::sandbox
