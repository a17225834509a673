#pragma once

#include "runner/plan/step.h"

namespace velmar_desktop::agent::runner {

/// Has `document_create` write the step's file from the earlier results, and shows the file.
StepResult execute_document_step(const StepRun& job);

/// The name of a document that `content` mentions.
std::optional<std::string> extract_file_path_from_content(std::string_view content);

}  // namespace velmar_desktop::agent::runner
