#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "base/result.h"
#include "docproc/html/tree.h"

namespace docproc::html {

/// Runs Gumbo in a child process, which builds the tree in memory that both share. On markup made
/// to hurt, Gumbo takes minutes or gigabytes, or fails an assertion, and nothing can interrupt it;
/// here each of these is a failure of the one call.
Result<std::shared_ptr<const Tree>> parse_isolated(std::string_view html, std::stop_token stop);

}  // namespace docproc::html
