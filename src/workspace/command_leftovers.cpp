/// What a command that was stopped before its changes were committed had changed.

#include <fcntl.h>
#include <sys/stat.h>

#include "base/text.h"
#include "workspace/command_changes.h"
#include "workspace/layer_file.h"
#include "workspace/layer_walk.h"
#include "workspace/layout.h"
#include "workspace/root.h"

namespace velmar_desktop::workspace {
namespace {

using namespace layer_walk;

/// What a command left in its layer, walked as the commit walks it.
class Leftovers {
 public:
  Leftovers(const fs::path& workspace, const CommitSettings& settings)
      : workspace_(workspace), settings_(settings) {}

  // Goes depth first, with `relative` empty only for the layer's root. A folder is never listed
  // itself, so one made empty leaves no trace in the answer; one that cannot be read is passed
  // over.
  void folder(const base::File& layer, const fs::path& relative) {
    const auto names = names_in(layer);
    if (!names) return;
    for (const auto& name : *names) {
      const auto status = status_at(layer, name);
      // Only the top `.velmar` is passed over: `src/.velmar` is walked like any other folder.
      if ((relative.empty() && name == ".velmar") || !status) continue;
      const auto path = relative / name;
      if (is_whiteout(*status)) {
        left.removed.push_back(base::path_text(path));
      } else if (S_ISDIR(status->st_mode) && !too_deep(path)) {
        if (const auto inner = open_in_layer(layer, name, O_RDONLY | O_DIRECTORY, 0700))
          folder(*inner, path);
      } else if (S_ISREG(status->st_mode)) {
        // Listed before the copy is tried, so a file that could not be kept is still told of.
        left.written.push_back(base::path_text(path));
        keep(layer, name, path);
      } else if (S_ISLNK(status->st_mode)) {
        left.written.push_back(base::path_text(path));
      }
    }
  }

  LeftChanges left;

 private:
  void keep(const base::File& layer, const std::string& name, const fs::path& relative) {
    if (settings_.kept_dir.empty()) return;
    // The name may stand for something else since it was looked at: a pipe must not block the
    // open, and the opened file's own type decides.
    const auto source = open_in_layer(layer, name, O_RDONLY | O_NONBLOCK, 0600);
    Status status{};
    if (!source || ::fstat(source->descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    // With a `kept_dir` of `.velmar/kept`, `src/a.txt` goes to `.velmar/kept/src/a.txt` in the
    // workspace.
    const auto slot = scratch_slot(workspace_, workspace_ / settings_.kept_dir / relative);
    if (slot && write_copy(*slot, *source, status.st_size, {.durable = false}))
      left.kept_dir = settings_.kept_dir;
  }

  // Both are references, so what the constructor is given must outlive the walk.
  const fs::path& workspace_;
  const CommitSettings& settings_;
};

}  // namespace

LeftChanges keep_left_changes(const fs::path& upper, const fs::path& workspace,
                              const CommitSettings& settings) {
  const auto root = base::canonical_path(workspace).value_or(workspace);
  Leftovers leftovers(root, settings);
  if (const auto layer = base::File::open(upper, O_RDONLY | O_DIRECTORY | O_NOFOLLOW))
    leftovers.folder(*layer, {});
  // A member of a local is copied on return unless it is moved.
  return std::move(leftovers.left);
}

}  // namespace velmar_desktop::workspace
