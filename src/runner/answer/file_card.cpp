/*
 * Emits the start and the result of a `show_file` call that no model made, so that the window
 * draws a card for the file.
 */
#include "runner/answer/file_card.h"

#include "base/hash.h"
#include "workspace/mime.h"

namespace velmar_desktop::agent::runner {

void show_file_card(const Run& run, const FileCard& card) {
  // Both events carry this id, which ties the result to its call.
  const auto id = "file_output_" + base::uuid_v4();
  const Json output = {{"filePath", base::path_text(card.file)},
                       {"filename", base::file_name(card.shown_path).value_or(card.shown_path)},
                       {"mimeType", tools::show_file::mime_from_ext(card.extension)},
                       {"sizeBytes", card.size_bytes},
                       {"status", "file_card"}};
  run.emit(types::AgentEvent::ToolUseStart{id, "show_file", {{"path", card.shown_path}}});
  run.emit(types::AgentEvent::ToolResult{id, base::dump(output), false});
}

}  // namespace velmar_desktop::agent::runner
