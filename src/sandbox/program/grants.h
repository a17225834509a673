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

/// Finds what paths name from the names that the kernel gives them once open, instead of a walk
/// that looks at each of their folders in turn, and remembers what it found. For the process that
/// made it.
class Finder {
 public:
  Finder();
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;
  ~Finder();

  /// None when nothing stands at `path`.
  const std::optional<Found>& find(const std::filesystem::path& path);

 private:
  std::optional<Found> look(const std::filesystem::path& path) const;

  int descriptors_;
  std::map<std::filesystem::path, std::optional<Found>> found_;
};

/// The policy in the only terms that the kernel has, which are rights added to existing paths.
std::vector<Grant> grants_of(const Policy& policy);

/// `grants` as bytes, to be handed to another process, and back.
std::string as_bytes(const std::vector<Grant>& grants);
std::vector<Grant> grants_from(std::string_view bytes);

}  // namespace velmar_desktop::sandbox
