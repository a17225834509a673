#include "platform/locations.h"

namespace velmar_desktop::platform {

fs::path program_dir() {
  // Asked once: after an update the link names a file that is gone.
  static const auto folder = base::canonical_path("/proc/self/exe").value_or("").parent_path();
  return folder;
}

fs::path resource_dir() {
  return program_dir().parent_path() / "resources";
}

std::optional<fs::path> user_dir() {
  const auto home = base::home_dir();
  if (!home) return std::nullopt;
  return *home / ".velmar";
}

}  // namespace velmar_desktop::platform
