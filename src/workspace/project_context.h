#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fwd.h"

namespace velmar_desktop::tools::project_context {

/// The most that the store's file may hold: every request shows all of it, and parsing a larger
/// one, which a command could leave, would take many times its size in memory. A larger file is
/// neither shown nor changed, and no change makes the store larger.
inline constexpr std::size_t MAX_STORE_BYTES = 256 << 10;

/// Appends each leaf of an object under its dotted key, in key order. An empty object is a leaf.
void flatten_keys(const Json& value, std::string_view prefix,
                  std::vector<std::pair<std::string, Json>>& out);

/// A leaf as the model sees it: a string verbatim in double quotes, anything else as JSON.
std::string display_value(const Json& value);

}  // namespace velmar_desktop::tools::project_context
