#pragma once

#include "base/regex.h"
#include "tools/files/literal_scan.h"

namespace velmar_desktop::tools::files {

struct LineHit {
  /// From 1.
  std::size_t number;
  /// Without its ending; it points into the searched text.
  std::string_view line;
  /// Of the first match, in bytes of the line.
  std::size_t start;
  std::size_t end;
};

/// Finds the lines of a text that a pattern matches, each line taken by itself.
class LineMatcher {
 public:
  static Result<LineMatcher> create(std::string_view pattern, bool case_sensitive);
  /// Matches `text` itself, and passes over a text that cannot hold it quickly.
  static Result<LineMatcher> create_literal(std::string_view text, bool case_sensitive);

  /// Appends hits until `hits` holds `limit`. A line that is not valid UTF-8 never matches. A line
  /// on which the search gives up is decided by an automaton, and its hit is where the match ends.
  /// Fails at a line on which neither can say.
  Result<> find(std::string_view text, std::size_t limit, std::vector<LineHit>& hits) const;

 private:
  LineMatcher(base::Regex regex, bool can_skip_ahead)
      : regex_(std::move(regex)), can_skip_ahead_(can_skip_ahead) {}

  base::Regex regex_;
  bool can_skip_ahead_;
  std::optional<LiteralScan> literal_;
};

}  // namespace velmar_desktop::tools::files
