#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::working_memory {

/// Named notes that last for one run.
struct WorkingMemory {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

/// Whatever the key, the file lies directly in the working-memory folder.
fs::path note_path(const fs::path& workspace, std::string_view key);

/// Creates or replaces a note. The error is worded for the model.
Result<> write_note(const fs::path& workspace, std::string_view key, std::string_view content);

struct NoteEntry {
  std::string key;
  std::uint64_t size_bytes;
};

/// Every entry of the folder, in the system's order; none when there is no folder. The error is
/// worded for the model.
Result<std::vector<NoteEntry>> list_notes(const fs::path& workspace);

}  // namespace velmar_desktop::tools::working_memory
