#pragma once

/// What the evaluator cannot do is done before it, by rewriting the expression's text.

#include <vector>

#include "tools/numbers/expression.h"

namespace velmar_desktop::tools::calc {

using Arrays = std::map<std::string, std::vector<double>, std::less<>>;

/// Replaces each `if(condition, then, else)` by its chosen branch, from the outside in.
Result<std::string> resolve_conditionals(std::string text, const Numbers& numbers);
/// Replaces the calls of `sum`, `avg` and their kin by their values.
Result<std::string> resolve_aggregations(std::string text, const Numbers& numbers,
                                         const Arrays& arrays);
/// Replaces the calls of `pmt`, `irr` and their kin by their values.
Result<std::string> resolve_financial_functions(std::string text, const Numbers& numbers);

}  // namespace velmar_desktop::tools::calc
