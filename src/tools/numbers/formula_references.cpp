/*
 * Cuts a formula into words, quoted texts and single signs, and collects cell names from the words
 * that belong to the formula's own sheet. One flag carries the sheet along: it is set at the token
 * before `!` and outlasts only `!` and `:`.
 */
#include "tools/numbers/formula_references.h"

#include "base/regex.h"
#include "base/text.h"

namespace velmar_desktop::tools::xlsx_validate {
namespace {

constexpr std::string_view WORD_ENDS = " \t\r\n\"'!():,;+-*/^&=<>{}%";

/// Of the quoted text, the word or the single sign that `rest` begins with.
std::size_t token_size(std::string_view rest) {
  const char quote = rest.front();
  if (quote != '"' && quote != '\'') {
    // A sign in front gives 0, raised to 1 so that the caller's loop moves on; no sign at all
    // gives npos, cut to the length of the rest.
    return std::clamp<std::size_t>(rest.find_first_of(WORD_ENDS), 1, rest.size());
  }
  // A doubled quote stands for itself.
  auto end = rest.find(quote, 1);
  while (end != rest.npos && rest.substr(end + 1).starts_with(quote)) {
    end = rest.find(quote, end + 2);
  }
  return end == rest.npos ? rest.size() : end + 1;
}

bool names_sheet(std::string_view token, std::string_view sheet_name) {
  if (!token.starts_with('\'')) return base::equals_ignore_ascii_case(token, sheet_name);
  const auto name = base::replace_all(token.substr(1, token.size() - 2), "''", "'");
  return base::equals_ignore_ascii_case(name, sheet_name);
}

}  // namespace

std::vector<std::string_view> references_in(std::string_view formula, std::string_view sheet_name) {
  static const base::Regex REFERENCE("[A-Z]{1,3}[0-9]+");
  std::vector<std::string_view> references;
  bool other_sheet = false;
  while (!formula.empty()) {
    const auto token = formula.substr(0, token_size(formula));
    formula.remove_prefix(token.size());
    if (formula.starts_with('!')) {
      other_sheet = !names_sheet(token, sheet_name);
    } else if (WORD_ENDS.contains(token.front())) {
      // In `Data!A1:B2+C3` the flag outlasts `!` and `:`, so A1 and B2 are skipped; `+` clears it
      // and C3 is taken.
      other_sheet = other_sheet && (token == "!" || token == ":");
    } else if (!other_sheet && !formula.starts_with('(')) {
      // A word before `(` is a function, so `LOG10(5)` names no cell.
      for (const auto& match : REFERENCE.find_all(token)) references.push_back(match.text());
    }
  }
  return references;
}

}  // namespace velmar_desktop::tools::xlsx_validate
