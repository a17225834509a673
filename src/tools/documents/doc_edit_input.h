#pragma once

#include "base/json_fwd.h"
#include "documents/docx_editor/editor.h"

namespace velmar_desktop::tools::doc_edit {

/// One element of the model's "operations". A key of the wrong type is a failure, not a default:
/// a guess would change the wrong part of a document.
Result<Operation> read_operation(const Json& input);

}  // namespace velmar_desktop::tools::doc_edit
