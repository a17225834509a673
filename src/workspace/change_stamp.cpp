/// The stamp that the workspace's file system gives a change made now.

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/date.h"
#include "base/hash.h"
#include "base/text.h"
#include "workspace/command_changes.h"
#include "workspace/layer_walk.h"
#include "workspace/layout.h"
#include "workspace/root.h"

namespace velmar_desktop::workspace {

ChangeStamp change_stamp_now(const fs::path& workspace) {
  const auto probe =
      tmp_dir(workspace) / fmt::format(".stamp-{}", base::to_hex(base::random_bytes(8)));
  struct stat status{};
  // Made in the folder as it was reached, through no link: a command may have swapped it for one.
  if (const auto slot = scratch_slot(workspace, probe)) {
    if (const auto file = base::File::open_at(slot->folder, slot->name,
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) {
      const bool stamped = ::fstat(file->descriptor(), &status) == 0;
      slot->remove();
      if (stamped) return layer_walk::stamp_of(status.st_ctim);
    }
  }
  // The system's clock runs ahead of a coarse stamp, never behind it.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::wall_now().time_since_epoch())
      .count();
}

}  // namespace velmar_desktop::workspace
