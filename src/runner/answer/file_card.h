#pragma once

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

struct FileCard {
  /// The "path" of the call that the window is told of.
  std::string shown_path;
  fs::path file;
  /// Decides the media type.
  std::string extension;
  std::uint64_t size_bytes;
};

/// The window shows the card as if the model had called `show_file`.
void show_file_card(const Run& run, const FileCard& card);

}  // namespace velmar_desktop::agent::runner
