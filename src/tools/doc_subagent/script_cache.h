#pragma once

/// The last scripts that succeeded in a workspace, kept as examples. Nothing here fails.

#include "tools/doc_subagent/format.h"

namespace velmar_desktop::tools::doc_subagent::script_cache {

struct TaskKind {
  DocFormat format;
  ScriptMode mode;
  /// An edit's scope, or the type of a new document.
  std::string key_text;
};

/// The script of that kind, or else any of the same format and mode.
std::optional<std::string> find_example(const fs::path& workspace, const TaskKind& kind);
/// Stores the script without the paths of its working folder.
void save_to_cache(const fs::path& workspace, const TaskKind& kind, std::string_view script);

}  // namespace velmar_desktop::tools::doc_subagent::script_cache
