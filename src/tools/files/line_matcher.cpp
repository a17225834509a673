#include "tools/files/line_matcher.h"

#include <algorithm>

#include "base/text.h"

namespace velmar_desktop::tools::files {
namespace {

/// Whether a pattern that matches in a line surely matches in the whole text too, and stays within
/// lines there: it has no anchor, no special group, no possessive repeat and no wide class.
bool ignores_line_ends(std::string_view pattern) {
  std::string unescaped;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] != '\\') {
      unescaped += pattern[at];
      continue;
    }
    const char escaped = ++at < pattern.size() ? pattern[at] : '\0';
    const bool has_meaning = base::is_ascii_alpha(escaped) || base::is_ascii_digit(escaped);
    if (has_meaning && !std::string_view("bdw").contains(escaped)) return false;
    unescaped += '_';
  }
  return !base::contains_any(unescaped, {"^", "$", "(?", "(*", "[:", "*+", "++", "?+", "}+"});
}

/// Whether and where the pattern matches in the line. Where the search gives up, the automaton
/// decides, and it knows only where the match ends: the hit is that point. Once the search has
/// given up on a line of the text, the automaton decides the rest, each line of which could
/// otherwise cost as much again.
Result<std::optional<std::pair<std::size_t, std::size_t>>> match_in(const base::Regex& regex,
                                                                    std::string_view line,
                                                                    bool& search_gave_up) {
  std::string error;
  if (!search_gave_up) {
    const auto match = regex.try_find(line);
    if (match) {
      if (!*match) return std::nullopt;
      return std::pair((*match)->start, (*match)->end);
    }
    error = match.error();
    search_gave_up = true;
  }
  if (!base::is_valid_utf8(line)) return std::nullopt;
  const auto end = regex.try_find_end(line);
  if (!end) return std::unexpected(error.empty() ? end.error() : error);
  if (!*end) return std::nullopt;
  return std::pair(**end, **end);
}

}  // namespace

Result<LineMatcher> LineMatcher::create(std::string_view pattern, bool case_sensitive) {
  using enum base::Regex::Case;
  auto regex = TRY(base::Regex::create(pattern, case_sensitive ? Sensitive : Ignore));
  return LineMatcher(std::move(regex), ignores_line_ends(pattern));
}

Result<LineMatcher> LineMatcher::create_literal(std::string_view text, bool case_sensitive) {
  auto matcher = TRY(create(base::Regex::escape(text), case_sensitive));
  matcher.literal_ = LiteralScan::create(text, case_sensitive);
  return matcher;
}

Result<> LineMatcher::find(std::string_view text, std::size_t limit,
                           std::vector<LineHit>& hits) const {
  // A match in a line is a match in the text, so a text without the literal holds no hit.
  if (literal_ && literal_->rules_out(text)) return {};
  // One search of the whole rest is many times faster than one for each of its lines.
  bool skips_ahead = can_skip_ahead_;
  bool search_gave_up = false;
  for (std::size_t number = 1; !text.empty() && hits.size() < limit; ++number) {
    if (skips_ahead) {
      const auto ahead = regex_.try_find(text);
      if (ahead && !*ahead) break;
      // Where the search of the whole rest gives up, each line is decided by itself.
      skips_ahead = ahead.has_value();
      const auto before = text.substr(0, ahead ? (*ahead)->start : 0);
      number += std::ranges::count(before, '\n');
      text.remove_prefix(before.rfind('\n') + 1);
      if (text.empty()) break;
    }
    const auto line = base::take_line(text);
    const auto match = match_in(regex_, line, search_gave_up);
    if (!match) return fail("the pattern is too complex for line {} ({})", number, match.error());
    if (*match && base::is_valid_utf8(line)) {
      hits.push_back({number, line, (*match)->first, (*match)->second});
    }
  }
  return {};
}

}  // namespace velmar_desktop::tools::files
