#pragma once

#include <filesystem>
#include <vector>

#include <linux/seccomp.h>

#include "sandbox/program/grants.h"

namespace velmar_desktop::sandbox {

/// The calls that change a file's modes, owner, group or extended attributes (its access control
/// lists among them), which no right of Landlock covers. Without namespaces, whose read-only mounts
/// refuse them outside the writable grants, the filter hands them to `MetadataGuard`.
struct MetadataCalls {
  static const int ALL[];
  static const int COUNT;
  /// Whether the call is one of them.
  static bool has(int call);
};

/// Makes each change of modes, owner, group or extended attributes that a command asks for in its
/// place, on what it opened itself from the call's path or descriptor, read once, and only where
/// that lies within a writable grant; anything else is refused with EPERM, as a file that the user
/// does not own answers. A descriptor of the command's is taken through /proc, never by its number
/// after the look.
class MetadataGuard {
 public:
  /// The writable ones of `grants` bound where changes may be made.
  explicit MetadataGuard(const std::vector<Grant>& grants);

  /// Answers the call, which `listener` handed over.
  void answer(int listener, const seccomp_notif& request) const;

 private:
  std::vector<std::filesystem::path> writable_;

  /// Whether the object open at `file` lies within a writable grant.
  bool may_change(int file) const;
  /// The errno of the call, or 0 for success; `gone` where its thread no longer waits.
  int change(int listener, const seccomp_notif& request, bool& gone) const;
};

}  // namespace velmar_desktop::sandbox
