#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmar_desktop::tools::calc {

using Numbers = std::map<std::string, double, std::less<>>;

/// Evaluates plain arithmetic with named numbers and the usual functions, at any depth of nesting.
Result<double> evaluate(std::string_view expression, const Numbers& numbers);

}  // namespace velmar_desktop::tools::calc
