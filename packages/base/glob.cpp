/*
 * Translates a glob into the source of a regular expression and compiles it. The translation eats
 * the pattern from the front, and take_class moves the same view past a bracketed class, so each
 * step resumes where the last one stopped. The first error ends the work and becomes the result of
 * create.
 */
#include "base/glob.h"

namespace base {
namespace {

/// Takes a class from the front of `rest`, which follows its "[".
Result<std::string> take_class(std::string_view& rest) {
  std::string out = "[";
  if (rest.starts_with('!') || rest.starts_with('^')) {
    out += '^';
    rest.remove_prefix(1);
  }
  const auto end = rest.find(']', 1);  // A "]" in first place is a member.
  if (end == rest.npos) return std::unexpected("unclosed character class; missing ']'");
  // The hyphen stays bare so that a-z remains a range. A backslash is an ordinary member here and
  // escapes nothing.
  for (const char c : rest.substr(0, end)) out += c == '-' ? "-" : Regex::escape({&c, 1});
  rest.remove_prefix(end + 1);
  return out + ']';
}

Result<std::string> translate(std::string_view rest) {
  std::string out;
  bool in_braces = false;
  while (!rest.empty()) {
    const char c = rest.front();
    rest.remove_prefix(1);
    if (c == '*' && rest.starts_with("*/")) {
      out += "(?:.*/)?";
      rest.remove_prefix(2);
    } else if (c == '*' || c == '?') {
      out += c == '*' ? ".*" : ".";
    } else if (c == '[') {
      out += TRY(take_class(rest));
    } else if (c == '{' || c == '}') {
      if (c == '{' && in_braces) return std::unexpected("nested alternate groups are not allowed");
      if (c == '}' && !in_braces) return std::unexpected("unopened alternate group; missing '{'");
      in_braces = !in_braces;
      // The group keeps each | inside its braces: x{c,h} becomes x(?:c|h).
      out += in_braces ? "(?:" : ")";
    } else if (c == ',' && in_braces) {
      out += '|';
    } else if (c == '\\') {
      if (rest.empty()) return std::unexpected("dangling '\\'");
      out += Regex::escape(rest.substr(0, 1));
      rest.remove_prefix(1);
    } else {
      out += Regex::escape({&c, 1});
    }
  }
  if (in_braces) return std::unexpected("unclosed alternate group; missing '}'");
  return out;
}

}  // namespace

Result<Glob> Glob::create(std::string_view pattern, Regex::Case letter_case) {
  const auto body = TRY(translate(pattern));
  // The s flag lets a dot match a newline too, and the anchors demand the whole name.
  return Glob(TRY(Regex::create(fmt::format("(?s)^{}$", body), letter_case)));
}

}  // namespace base
