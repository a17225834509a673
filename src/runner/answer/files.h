#pragma once

/// Writing answers into the workspace: into its folder "docs", "reports" or "output" if it has one.

#include <cstdint>
#include <optional>

#include "base/files.h"
#include "runner/answer/text.h"
#include "workspace/file_history_config.h"

namespace velmar_desktop::agent::runner {

struct WrittenFile {
  fs::path path;
  std::uint64_t size_bytes;
};

/// A file that it replaces is backed up first, as a version of `conversation_id`.
Result<WrittenFile> create_file_from_block(const ParsedFileBlock& block, const fs::path& workspace,
                                           const tools::file_history::FileHistoryConfig& history,
                                           const std::optional<std::string>& conversation_id);

/// Yields no path, and writes nothing, when the name is taken.
Result<std::optional<fs::path>> save_new_answer(std::string_view answer, std::string_view name,
                                                const fs::path& workspace);

}  // namespace velmar_desktop::agent::runner
