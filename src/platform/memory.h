#pragma once

namespace velmar_desktop::platform {

/// Keeps memory that the process has freed, up to a bound, for its next allocations. Edits and
/// reads of long documents free and ask again for blocks of megabytes many times in a row, and each
/// block that goes back to the system comes back as fresh pages, one fault for each.
/// Called once, at the start of the process, before any thread.
void keep_freed_memory();

}  // namespace velmar_desktop::platform
