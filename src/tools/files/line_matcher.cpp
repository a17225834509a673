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
  for (std::size_t number = 1; !text.empty() && hits.size() < limit; ++number) {
    if (skips_ahead) {
      const auto ahead = regex_.try_find(text);
      if (ahead && !*ahead) break;
      skips_ahead = ahead.has_value();
      const auto before = text.substr(0, ahead ? (*ahead)->start : 0);
      number += std::ranges::count(before, '\n');
      text.remove_prefix(before.rfind('\n') + 1);
      if (text.empty()) break;
    }
    const auto line = base::take_line(text);
    const auto match = regex_.try_find(line);
    if (!match) return fail("the pattern is too complex for line {} ({})", number, match.error());
    if (*match && base::is_valid_utf8(line)) {
      hits.push_back({number, line, (*match)->start, (*match)->end});
    }
  }
  return {};
}

}  // namespace velmar_desktop::tools::files
