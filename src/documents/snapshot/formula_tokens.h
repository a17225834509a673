#pragma once

#include <string_view>
#include <vector>

namespace velmar_desktop::tools::doc_subagent::formula_eval {

struct Token {
  enum class Kind {
    Number,
    CellRef,
    Range,
    Operator,
    Function,
    LeftParen,
    RightParen,
    Comma,
    Comparison,
    Percent,
    Concatenation,
  };

  Kind kind;
  /// As written; of a range, its start.
  std::string_view text;
  std::string_view range_end;
  double number = 0;
};

/// The tokens point into `formula`. What forms no token is passed over.
std::vector<Token> tokenize(std::string_view formula);

}  // namespace velmar_desktop::tools::doc_subagent::formula_eval
