#pragma once

#include <cstdlib>

#include <unistd.h>

#include "base/files.h"
#include "platform/locations.h"

namespace support {

/// A folder where the sandbox gives no rights of itself, as it does in /tmp. HOME is inside it
/// while it lives; pass `root()` to a `TempWorkspace`.
class GuardedFolders {
 public:
  GuardedFolders() {
    // Root also runs commands as another user, who may have no way into the build folder.
    const auto parent =
        ::geteuid() == 0 ? "/opt" : velmar_desktop::platform::program_dir().parent_path();
    root_ = parent / fmt::format("velmar-test-{}", ::getpid());
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  ~GuardedFolders() {
    ::setenv("HOME", old_home_.c_str(), 1);
    base::remove_tree(root_);
  }

  const fs::path& root() const { return root_; }

 private:
  fs::path old_home_ = base::home_dir().value();
  fs::path root_;
};

}  // namespace support
