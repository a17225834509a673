#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/policy/policy.h"

namespace velmar_desktop::sandbox {

struct Grant {
  Access access;
  /// Free of links. What lies below it is included.
  std::filesystem::path path;
};

/// What a path names, its links followed, as `std::filesystem::canonical` gives it.
struct Found {
  std::filesystem::path real;
  bool folder;
};

/// Finds what paths name, and remembers what it found, which holds as long as the paths do not
/// change. A path with no link on its way names itself, which one question to the kernel tells,
/// and below a folder so found, one question about its last name; only where a link lies on the
/// way does the kernel name what was opened.
class Finder {
 public:
  Finder();
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  /// None when nothing stands at `path`.
  const std::optional<Found>& find(const std::filesystem::path& path);

  /// What `path` names, as `std::filesystem::weakly_canonical` gives it, or `path` itself when
  /// that cannot be told.
  std::filesystem::path weakly_real(const std::filesystem::path& path);

 private:
  /// How a path written plainly, absolute and without `.` or `..`, turned out.
  enum class Plainly { Missing, Folder, File, Linked };

  std::optional<Found> look(const std::filesystem::path& path);
  Plainly look_plainly(const std::string& name);
  Plainly remember(const std::string& name, Plainly found);

  // By name, which compares faster than paths do.
  std::map<std::string, std::optional<Found>, std::less<>> found_;
  /// Paths written plainly with no link on their way, as folders, or as missing, which holds for
  /// all below them too.
  std::map<std::string, Plainly, std::less<>> plain_;
};

/// The policy in the only terms that the kernel has, which are rights added to existing paths.
/// `temporary` is the folder that the command's TMPDIR names, if any. With `own_temporary`, the
/// command's temporary folders are its own, and a denial below the host's does not split the grant
/// of /tmp or /var/tmp into the host's entries: the mounts keep what it denies read-only there.
std::vector<Grant> grants_of(Finder& finder, const Policy& policy,
                             const std::optional<std::filesystem::path>& temporary,
                             bool own_temporary = false);

/// What a command's namespaces are arranged from, worked out where it costs the command no wait.
struct Plan {
  std::vector<Grant> grants;
  /// The folders that the policy closes to reading, free of links.
  std::vector<std::filesystem::path> closed;
  /// Where the user's session listens on sockets by name, where the policy allows the network:
  /// its bus, through which a service manager starts any program unconfined; its agent of keys;
  /// its display, which takes input into every window; the system's bus. Folders free of links.
  std::vector<std::filesystem::path> sockets;
  /// Where the command's temporary folders are its own: the paths below the host's that the
  /// policy keeps from writing, free of links, which the mounts keep read-only where they are in
  /// view.
  std::vector<std::filesystem::path> sealed;
};

/// The plan for `policy`, as `grants_of` says, with the session's folders of sockets as this
/// program's environment, which is the core's, and the standard places name them.
Plan plan_of(Finder& finder, const Policy& policy,
             const std::optional<std::filesystem::path>& temporary, bool own_temporary = false);

/// `plan` as bytes, to be handed to another process, and back.
std::string as_bytes(const Plan& plan);
Plan plan_from(std::string_view bytes);

}  // namespace velmar_desktop::sandbox
