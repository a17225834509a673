#pragma once

#include <filesystem>
#include <optional>

#include "sandbox/policy/policy.h"
#include "sandbox/program/grants.h"

namespace velmar_desktop::sandbox {

/// A folder seen through an overlay, whose changes land in `upper` and leave the folder as it was.
struct Overlay {
  std::filesystem::path folder;
  std::filesystem::path upper;
  std::filesystem::path work;
};

/// Arranges what the processes of this mount namespace see: every file read-only, the writable
/// grants of the plan writable, its closed folders and those of the session's sockets empty. With
/// `overlay`, its folder shows the overlay, except its `.velmar/`, which stays the real one. With
/// `temporary`, its `tmp/` and `var-tmp/` (made when missing) stand for /tmp and /var/tmp, and what
/// of the grants and the overlay lies below those is bound into them at the same path, the
/// folders on the way made there. Must run in a mount namespace of its own,
/// before the policy confines. Throws `std::system_error`.
void arrange_mounts(const Plan& plan, const std::optional<Overlay>& overlay,
                    const std::optional<std::filesystem::path>& temporary = std::nullopt);

/// Where programs keep their shared memory and named semaphores by name.
inline constexpr const char* SHARED_MEMORY = "/dev/shm";

/// Gives the processes of this mount namespace a small /dev/shm of their own, in place of the one
/// that every program of the user shares; nothing where the system has none. Throws
/// `std::system_error`.
void mount_own_shared_memory();

/// The root of the named message queues of this IPC namespace, open and mounted nowhere, for
/// Landlock to grant: `mq_open(3)` opens a queue on a mount that the kernel keeps for the
/// namespace, which no path of the command reaches, so that without a rule on that root Landlock
/// refuses every queue. The rule holds for this namespace's queues alone; another IPC namespace has
/// a file system of its own. -1 where the kernel cannot give it. Closed on exec.
int own_message_queues();

/// Shows this PID namespace's own processes in /proc, writable unless `read_only`. False when the
/// kernel refuses, which leaves the old /proc in place.
bool mount_own_proc(bool read_only);

/// Makes the mounts at and below `folder` read-only. Throws `std::system_error`.
void seal(const std::filesystem::path& folder);

/// Whether an overlay with its upper layer in `folder` can be mounted in a user namespace of
/// one's own. Creates and removes a folder of its own in `folder`.
bool overlay_works_in(const std::filesystem::path& folder);

}  // namespace velmar_desktop::sandbox
