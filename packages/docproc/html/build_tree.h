#pragma once

#include "docproc/html/arena.h"
#include "docproc/html/tree.h"

namespace docproc::html {

/// Parses valid UTF-8 with Gumbo. The tree points only into `lasting` and at constants, and nothing
/// is allocated outside the two arenas.
Tree build_tree(std::string_view html, Arena& scratch, Arena& lasting);

}  // namespace docproc::html
