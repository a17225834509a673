#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"

namespace support {

/// An empty workspace, and a folder beside it that is not part of it.
class TempWorkspace {
 public:
  TempWorkspace() : TempWorkspace(fs::path()) {}
  explicit TempWorkspace(const fs::path& parent);

  fs::path root() const { return dir_.path() / "ws"; }
  fs::path outside() const { return dir_.path() / "ws-side"; }

  /// Paths are relative to the root, or absolute. Missing folders are created.
  fs::path write(const fs::path& path, std::string_view bytes) const;
  void link(const fs::path& path, const fs::path& target) const;
  void set_age(const fs::path& path, base::Duration age) const;
  /// None when there is no such file.
  std::optional<std::string> read(const fs::path& path) const;

 private:
  base::TempDir dir_;
};

/// The root of the repository.
fs::path source_dir();
/// The real documents of one kind ("docx", "xlsx" or "pdf"), sorted. They lie in `shared/corpus`
/// beside the repository, or in the folder that `VELMAR_CORPUS` names; where that is absent, this
/// is empty and the test skips itself.
std::vector<fs::path> corpus_files(std::string_view kind);

}  // namespace support
