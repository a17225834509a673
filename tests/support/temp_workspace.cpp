/*
 * Gives a test a temporary workspace with a sibling folder outside it, and finds the corpus
 * documents that tests read.
 */
#include "support/temp_workspace.h"

#include <algorithm>
#include <cstdlib>

namespace support {

TempWorkspace::TempWorkspace(const fs::path& parent)
    : dir_(base::TempDir::create((parent / "velmar-test").native()).value()) {
  fs::create_directory(root());
  fs::create_directory(outside());
}

fs::path TempWorkspace::write(const fs::path& path, std::string_view bytes) const {
  // Joining with an absolute path discards the root, which is how absolute paths work here.
  const auto full = root() / path;
  fs::create_directories(full.parent_path());
  base::write_file_atomic(full, bytes, {.durable = false}).value();
  return full;
}

void TempWorkspace::link(const fs::path& path, const fs::path& target) const {
  fs::create_directories((root() / path).parent_path());
  // The target is stored as given, so a relative one is resolved from the link's own folder.
  fs::create_symlink(target, root() / path);
}

void TempWorkspace::set_age(const fs::path& path, base::Duration age) const {
  fs::last_write_time(root() / path, fs::file_time_type::clock::now() - age);
}

std::optional<std::string> TempWorkspace::read(const fs::path& path) const {
  auto bytes = base::read_file(root() / path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

fs::path source_dir() {
  return SOURCE_DIR;
}

std::vector<fs::path> corpus_files(std::string_view kind) {
  std::vector<fs::path> files;
  // With an error code, a missing folder gives an empty iteration instead of an exception.
  std::error_code absent;
  // A checkout of its own may lie elsewhere than beside the corpus.
  const auto* moved = std::getenv("VELMAR_CORPUS");
  const auto folder =
      (moved != nullptr ? fs::path(moved) : source_dir().parent_path() / "shared" / "corpus") /
      kind;
  for (const auto& entry : fs::recursive_directory_iterator(folder, absent)) {
    // Only the first three letters count: "docx" is compared as "doc", so docm files are taken
    // too.
    if (base::extension(entry).starts_with(kind.substr(0, 3))) files.push_back(entry);
  }
  // Directory iteration has no fixed order.
  std::ranges::sort(files);
  return files;
}

}  // namespace support
