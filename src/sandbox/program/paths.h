#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iterator>

namespace velmar_desktop::sandbox {

/// Whether `path` is `folder` or lies below it, by their components as written.
inline bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return std::ranges::mismatch(folder, path).in1 == folder.end();
}

/// How many components `path` has.
inline std::size_t depth_of(const std::filesystem::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

}  // namespace velmar_desktop::sandbox
