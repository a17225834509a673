#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct pcre2_real_code_8;

namespace base {

/// One match. Its views point into the searched text.
struct Match {
  std::size_t start;
  std::size_t end;
  /// The whole match, then each group; none for a group that took no part.
  std::vector<std::optional<std::string_view>> groups;

  std::string_view text() const { return *groups.front(); }
  /// Empty for a group that took no part or does not exist.
  std::string_view operator[](std::size_t group) const {
    return group < groups.size() ? groups[group].value_or("") : "";
  }
};

/// A regular expression over UTF-8. Classes and `\b` know Unicode, and without `(?m)`, `$` matches
/// only at the very end. Several threads may use one at once.
///
/// The work of a search is bounded. `try_find` reports reaching that bound; to the other
/// operations it means no further match, so use them only where that is acceptable.
class Regex {
 public:
  enum class Case { Sensitive, Ignore };

  /// For a pattern from outside.
  static Result<Regex> create(std::string_view pattern, Case letter_case = Case::Sensitive);
  /// The bound on work holds for each position at which a match is tried. This slower kind also
  /// gives up a search that takes seconds over all positions together.
  static Result<Regex> create_timed(std::string_view pattern);
  /// For a pattern written in the code. A fault in it is a bug, and throws.
  explicit Regex(std::string_view pattern, Case letter_case = Case::Sensitive);

  /// A pattern that matches exactly `text`.
  static std::string escape(std::string_view text);

  Result<std::optional<Match>> try_find(std::string_view text, std::size_t from = 0) const;
  /// Tells whether the pattern matches in `text` where `try_find` gives up: an automaton decides,
  /// whose work grows with the text and the pattern alone. Yields where the match that ends first
  /// ends. Fails for text that is not valid UTF-8 and for patterns that an automaton cannot take,
  /// such as those with back references.
  Result<std::optional<std::size_t>> try_find_end(std::string_view text) const;
  std::optional<Match> find(std::string_view text, std::size_t from = 0) const;
  bool is_match(std::string_view text) const { return find(text).has_value(); }
  /// The matches that do not overlap, from left to right.
  std::vector<Match> find_all(std::string_view text) const;
  std::string replace_all(std::string_view text,
                          const std::function<std::string(const Match&)>& replacement) const;
  /// `replacement` is taken as it stands.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  /// The indexes of the groups that have a name, ascending.
  std::vector<std::size_t> named_groups() const;

 private:
  Regex() = default;
  std::shared_ptr<pcre2_real_code_8> code_;
  /// The pattern as the automaton takes it, compiled at its first use.
  struct Automaton;
  std::shared_ptr<Automaton> automaton_;
};

}  // namespace base
