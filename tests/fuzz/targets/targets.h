#pragma once

#include <map>
#include <string_view>

namespace fuzz {

/// Gives any bytes to code that reads from outside. It may refuse them, but must return.
using Target = void (*)(std::string_view input);

/// By the name of the target's folder in tests/fuzz/inputs/.
const std::map<std::string_view, Target>& targets();

}  // namespace fuzz
