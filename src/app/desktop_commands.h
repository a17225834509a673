#pragma once

#include <mutex>
#include <vector>

#include "app/updater.h"
#include "base/guarded.h"
#include "commands/command.h"
#include "platform/shell.h"

namespace velmar_desktop::app {

/// How the process goes on once the event loop has ended.
struct Ending {
  int status = 0;
  bool restart = false;
};

/// What the page may ask of the desktop: paths, links, launch at login, updates, the process.
class DesktopCommands {
 public:
  explicit DesktopCommands(platform::Shell& shell) : shell_(shell) {}

  /// One command for each name of the capability. Those that the page has no use for answer that
  /// they are not available. They refer to this object.
  std::vector<commands::Command> table();
  Ending ending() const { return ending_; }

 private:
  std::vector<commands::Command> available();
  Result<commands::Answer> resolve_directory(const commands::Call& call) const;
  Result<commands::Answer> end(Ending ending);
  Result<commands::Answer> check_update(const commands::Call& call);
  Result<commands::Answer> install_offered_update(const commands::Call& call);

  platform::Shell& shell_;
  Ending ending_;
  /// Kept here, so that the page cannot choose what is fetched.
  base::Guarded<std::optional<Update>> offered_;
  std::mutex installing_;
};

}  // namespace velmar_desktop::app
