#pragma once

/// The sections about single documents in a workspace's documents overview. Keeping them is a
/// courtesy, so failures are not reported.

#include <string>
#include <string_view>

#include "base/files.h"

namespace velmar_desktop::tools::files {

/// A line or two about a document, from the text that reading it gave. Empty for a lower-cased
/// `extension` that is not a document's.
std::string build_file_profile(std::string_view extension, std::string_view text);

/// Replaces the section of that file name, or appends one and drops the oldest to make room.
void update_workspace_documents(const fs::path& workspace, std::string_view name,
                                std::string_view profile);
void remove_workspace_document(const fs::path& workspace, std::string_view name);

}  // namespace velmar_desktop::tools::files
