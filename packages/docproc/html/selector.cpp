/*
 * Compiles selector text into a program for the matcher, and writes selectors for given names and
 * nodes. The parser descends from lists to chains of compounds to single conditions, each step
 * consuming the front of the remaining text. All compounds, nested ones included, go into one
 * table and refer to each other by index. A syntax error ends the parse and leaves the caller
 * without a selector. Escaping is the counterpart of reading identifiers, so the two must agree on
 * which characters may stand bare.
 */
#include "docproc/html/selector.h"

#include <algorithm>
#include <array>

#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"
#include "docproc/html/selector_program.h"

namespace docproc::html {
namespace {

using Operator = HasAttribute::Operator;

/// Enough for a path to the deepest element.
constexpr std::size_t MAX_COMPOUNDS = 2 * MAX_DEPTH;
// Each nested `:not` recurses through the parser, so this bounds the stack.
constexpr std::size_t MAX_NESTED_LISTS = 16;
constexpr std::size_t MAX_ESCAPE_DIGITS = 6;
constexpr std::string_view BLANKS = " \t\n\f\r";
constexpr std::string_view HEX_DIGITS = "0123456789abcdefABCDEF";

constexpr std::array<std::pair<std::string_view, Operator>, 6> OPERATORS{{
    {"=", Operator::Equals},
    {"~=", Operator::HasWord},
    {"|=", Operator::DashPrefix},
    {"^=", Operator::Prefix},
    {"$=", Operator::Suffix},
    {"*=", Operator::Substring},
}};

bool is_identifier_byte(unsigned char c) {
  return c >= 0x80 || base::is_ascii_alpha(c) || base::is_ascii_digit(c) || c == '-' || c == '_';
}

/// Whether the text begins as a number does, or is a lone "-", which no identifier may.
bool begins_badly(std::string_view text) {
  const auto rest = base::strip_prefix(text, "-").value_or(text);
  return rest.empty() || base::is_ascii_digit(rest.front());
}

/// Reads "odd", "even", "3" or "2n + 1".
Result<IsNth> parse_nth(std::string_view argument, bool of_type) {
  // Group 5 is a plain position; groups 1 to 4 are the signs and digits of step and offset. Nine
  // digits at most keep the matcher's arithmetic far from overflow.
  static const base::Regex FORMULA(
      R"(^([+-]?)([0-9]{0,9})n(?:\s*([+-])\s*([0-9]{1,9}))?$|^([+-]?[0-9]{1,9})$)");
  const auto text = base::to_ascii_lower(base::trim(argument));
  // "odd" is 2n+1 and "even" is 2n+0.
  if (text == "odd" || text == "even") return IsNth{2, text == "odd" ? 1 : 0, of_type};
  const auto match = FORMULA.find(text);
  if (!match) return fail("bad position");

  const auto& group = *match;
  if (const auto position = base::parse_i64(group[5])) return IsNth{0, *position, of_type};
  // A bare "n" means 1n, so "-n+3" gives step -1 and offset 3, which selects the first three
  // positions.
  const auto step = base::parse_i64(group[2]).value_or(1);
  const auto offset = base::parse_i64(group[4]).value_or(0);
  return IsNth{group[1] == "-" ? -step : step, group[3] == "-" ? -offset : offset, of_type};
}

class Parser {
 public:
  explicit Parser(std::string_view text) : rest_(text) {}

  Result<SelectorProgram> parse() && {
    program_.goals = TRY(list(0));
    // The list ends at the first thing it cannot continue with, such as a stray ")".
    if (!rest_.empty()) return fail("unexpected text");
    return std::move(program_);
  }

 private:
  Result<std::vector<std::size_t>> list(std::size_t depth) {
    if (depth > MAX_NESTED_LISTS) return fail("nested too deeply");
    std::vector<std::size_t> goals;
    do {
      goals.push_back(TRY(complex(depth)));
    } while (skip(","));
    return goals;
  }

  /// Yields the index of the last compound.
  Result<std::size_t> complex(std::size_t depth) {
    std::size_t last = 0;
    auto link = Combinator::None;
    do {
      skip_blanks();
      auto next = TRY(compound(depth));
      next.combinator = link;
      // Nested lists have added their compounds by now, so only here is the index of this one
      // known. In "a:not(b) > c", b gets 0, a gets 1, and c gets 2 with `left` 1.
      next.left = std::exchange(last, program_.compounds.size());
      // The table is shared, so list items and nested lists count towards the same limit.
      if (last == MAX_COMPOUNDS) return fail("too long");
      program_.compounds.push_back(std::move(next));
    } while ((link = combinator()) != Combinator::None);
    return last;
  }

  Combinator combinator() {
    const bool after_blank = skip_blanks();
    if (skip(">")) return Combinator::Child;
    if (skip("+")) return Combinator::NextSibling;
    if (skip("~")) return Combinator::LaterSibling;
    // A blank links two compounds only if another one follows; before a comma, a closing
    // parenthesis or the end it means nothing.
    return after_blank && !rest_.empty() && !at_any(",)") ? Combinator::Descendant
                                                          : Combinator::None;
  }

  Result<Compound> compound(std::size_t depth) {
    constexpr std::string_view CONDITION_STARTS = ".#[:";
    Compound out;
    // The name stays empty, which fits any element, after "*" or when a condition comes first, as
    // in ".price".
    if (!skip("*") && !at_any(CONDITION_STARTS)) out.name = base::to_ascii_lower(TRY(identifier()));
    while (at_any(CONDITION_STARTS)) out.conditions.push_back(TRY(condition(depth)));
    return out;
  }

  Result<Condition> condition(std::size_t depth) {
    // The caller has seen one of the signs, so there is a character to take.
    const char sign = take(1).front();
    if (sign == '[') return attribute();
    const auto name = TRY(identifier());
    if (sign == '.') return HasAttribute{"class", Operator::HasWord, name};
    if (sign == '#') return HasAttribute{"id", Operator::Equals, name};
    return pseudo_class(base::to_ascii_lower(name), depth);
  }

  Result<Condition> pseudo_class(std::string_view name, std::size_t depth) {
    if (name == "scope") return IsScope{};
    // Step 0 admits only the offset itself, position 1.
    if (name == "first-child") return IsNth{0, 1};
    if (name == "last-child") return IsLastChild{};

    TRY(expect("("));
    Condition out;
    if (name == "not") {
      out = IsNoneOf{TRY(list(depth + 1))};
    } else if (name == "nth-child" || name == "nth-of-type") {
      // Without a closing parenthesis this takes all that is left, and the `expect` below fails.
      out = TRY(parse_nth(take(rest_.find(')')), name == "nth-of-type"));
    } else {
      return fail("unknown pseudo-class");
    }
    TRY(expect(")"));
    return out;
  }

  Result<Condition> attribute() {
    HasAttribute out;
    skip_blanks();
    out.name = TRY(identifier());
    skip_blanks();
    for (const auto& [sign, op] : OPERATORS) {
      if (!skip(sign)) continue;
      out.op = op;
      skip_blanks();
      out.value = TRY(at_any("\"'") ? quoted() : identifier());
      skip_blanks();
      // After an unquoted value the flag needs a blank before it, or `identifier` would have read
      // it as part of the value.
      if (at_any("iIsS")) out.ignore_case = base::equals_ignore_ascii_case(take(1), "i");
      skip_blanks();
      break;
    }
    // Lowered once here, so that matching has to lower only the element's value.
    if (out.ignore_case) out.value = base::to_ascii_lower(out.value);
    TRY(expect("]"));
    return out;
  }

  Result<std::string> identifier() {
    const auto start = rest_;
    std::string out;
    while (!rest_.empty() && (rest_.front() == '\\' || is_identifier_byte(rest_.front()))) {
      take_character(out);
    }
    // This checks the source, not the decoded text, so an escape may put a digit first: "\31 a"
    // reads as "1a", while a bare "1a" fails.
    if (begins_badly(start.substr(0, start.size() - rest_.size()))) return fail("no identifier");
    return out;
  }

  Result<std::string> quoted() {
    const auto quote = take(1);
    std::string out;
    while (!rest_.empty() && !at_any(quote)) take_character(out);
    TRY(expect(quote));
    return out;
  }

  /// Moves one byte, or the character that an escape stands for, to `out`.
  void take_character(std::string& out) {
    // A backslash before anything but a hexadecimal digit makes the next byte literal. At the very
    // end of the text it adds nothing.
    if (!skip("\\") || !at_any(HEX_DIGITS)) {
      out += take(1);
      return;
    }
    // With six digits at most, the conversion below cannot overflow. The minimum also covers
    // digits that run to the end of the text.
    const auto digits = take(std::min(rest_.find_first_not_of(HEX_DIGITS), MAX_ESCAPE_DIGITS));
    const char32_t c = std::stoul(std::string(digits), nullptr, 16);
    // Zero, surrogates and numbers beyond Unicode stand for no character and are replaced.
    const bool exists = c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    base::append_utf8(out, exists ? c : base::REPLACEMENT_CHARACTER);
    // One blank belongs to the escape and parts it from a digit that follows: "\31 0" reads as
    // "10".
    if (at_any(BLANKS)) take(1);
  }

  bool at_any(std::string_view set) const { return !rest_.empty() && set.contains(rest_.front()); }

  std::string_view take(std::size_t count) {
    // A count beyond the end, `npos` included, takes all that is left.
    const auto taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }

  // `sign` must not be empty, or the result is false.
  bool skip(std::string_view sign) { return rest_.starts_with(sign) && !take(sign.size()).empty(); }
  bool skip_blanks() { return !take(rest_.find_first_not_of(BLANKS)).empty(); }

  Result<> expect(std::string_view sign) {
    if (!skip(sign)) return fail("expected {}", sign);
    return {};
  }

  std::string_view rest_;
  SelectorProgram program_;
};

}  // namespace

std::optional<Selector> Selector::parse(std::string_view text) {
  // The reason for a failure is dropped here.
  auto program = Parser(text).parse();
  if (!program) return std::nullopt;
  Selector selector;
  selector.program_ = std::make_shared<const SelectorProgram>(std::move(*program));
  return selector;
}

std::string Selector::escape(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    // Only the first character may need this: "2nd" becomes "\32 nd" and "-" becomes "\-". A digit
    // takes the numeric form, because a backslash before it starts a hexadecimal escape anyway.
    const bool first = out.empty() && begins_badly(text);
    if (c < ' ' || c == 0x7F || (first && base::is_ascii_digit(c))) {
      out += fmt::format("\\{:x} ", c);
      continue;
    }
    if (first || !is_identifier_byte(c)) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

std::string Selector::path_to(Node element, Node scope) {
  std::vector<std::string> steps;
  // `element` must be `scope` or lie below it. The root is its own parent, so the climb would not
  // end otherwise.
  for (; element != scope; element = element.parent()) {
    steps.push_back(
        fmt::format("{}:nth-of-type({})", escape(element.name()), element.position_of_type()));
  }
  steps.emplace_back(":scope");
  // The steps were gathered from the bottom up. The result, such as ":scope > body:nth-of-type(1)
  // > p:nth-of-type(2)", has the form for which the matcher skips subtrees off the path.
  std::ranges::reverse(steps);
  return base::join(steps, " > ");
}

}  // namespace docproc::html
