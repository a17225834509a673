/*
 * Splits a formula into tokens in one pass from left to right. The tokenizer keeps the unread rest
 * of the text and cuts pieces from its front, so the tokens' views point into the caller's
 * formula, which must outlive them. The next character picks the reader; for a minus sign, the
 * token before it matters too. Every step consumes at least one character, so the loop ends on
 * malformed input as well.
 */
#include "documents/snapshot/formula_tokens.h"

#include "base/number.h"
#include "base/text.h"

namespace velmar_desktop::tools::doc_subagent::formula_eval {
namespace {

using enum Token::Kind;

bool starts_number(char c) {
  return base::is_ascii_digit(c) || c == '.';
}

bool is_exponent(char c) {
  return c == 'e' || c == 'E';
}

std::optional<Token::Kind> symbol_kind(char c) {
  if (std::string_view("+-*/^").contains(c)) return Operator;
  switch (c) {
    case '(': return LeftParen;
    case ')': return RightParen;
    case ',': return Comma;
    case '%': return Percent;
    case '&': return Concatenation;
    default: return std::nullopt;
  }
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view formula) : rest_(formula) {}

  std::vector<Token> run() && {
    while (!rest_.empty()) read_token();
    return std::move(tokens_);
  }

 private:
  char at(std::size_t offset) const { return offset < rest_.size() ? rest_[offset] : '\0'; }

  std::string_view take(std::size_t count) {
    const auto taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }

  /// The end of the letters, digits and `others` that begin at `from`.
  std::size_t end_of_word(std::size_t from, std::string_view others) const {
    // Past the end at() gives '\0', which is in none of these sets, so the scan stops there.
    while (base::is_ascii_alpha(at(from)) || base::is_ascii_digit(at(from)) ||
           others.contains(at(from))) {
      ++from;
    }
    return from;
  }

  // Tells a sign from a subtraction: in "2*-3" the minus follows an operator and belongs to the
  // number, in "2-3" it follows a number and becomes an Operator.
  bool expects_operand() const {
    if (tokens_.empty()) return true;
    const auto last = tokens_.back().kind;
    return last == Operator || last == LeftParen || last == Comma || last == Comparison;
  }

  void read_token() {
    const char c = at(0);
    // Has to precede the symbol test, which would take the minus of "-3" as an operator.
    if (starts_number(c) || (c == '-' && starts_number(at(1)) && expects_operand())) {
      read_number();
    } else if (c == '<' || c == '=' || c == '>') {
      const bool pair = at(1) == '=' || (c == '<' && at(1) == '>');
      tokens_.push_back({Comparison, take(pair ? 2 : 1)});
    } else if (c == '\'') {
      read_quoted_reference();
    } else if (base::is_ascii_alpha(c) || c == '$' || c == '_') {
      read_name();
    } else if (const auto kind = symbol_kind(c)) {
      tokens_.push_back({*kind, take(1)});
    } else {
      take(1);
    }
  }

  void read_number() {
    std::size_t end = 1;
    // A sign continues the number just after an exponent letter: "1.5E+3" is read whole, "1+3"
    // stops at the plus.
    while (starts_number(at(end)) || is_exponent(at(end)) ||
           ((at(end) == '+' || at(end) == '-') && is_exponent(at(end - 1)))) {
      ++end;
    }
    if (const auto value = base::parse_double(take(end)))
      tokens_.push_back({.kind = Number, .number = *value});
  }

  void read_quoted_reference() {
    const auto quote = rest_.find('\'', 1);
    if (quote == std::string_view::npos || at(quote + 1) != '!') {
      take(1);
    } else {
      finish_reference(take(end_of_word(quote + 2, "$")), "$");
    }
  }

  void read_name() {
    const auto name = take(end_of_word(0, "!$._"));
    if (at(0) == '(') {
      tokens_.push_back({Function, name});
    } else {
      finish_reference(name, "!$");
    }
  }

  // "Data!A1:B5" gives the text "Data!A1" and the range_end "B5"; the sheet stays part of the
  // start.
  void finish_reference(std::string_view start, std::string_view others_in_end) {
    if (at(0) != ':') return tokens_.push_back({CellRef, start});
    take(1);
    tokens_.push_back({Range, start, take(end_of_word(0, others_in_end))});
  }

  std::string_view rest_;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view formula) {
  return Tokenizer(formula).run();
}

}  // namespace velmar_desktop::tools::doc_subagent::formula_eval
