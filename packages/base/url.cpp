/*
 * Parses web addresses, alone or relative to a page, into normalized parts and writes them out
 * again. The input is cleaned first, then the scheme, fragment and query are cut off, and what is
 * left goes either to the absolute parser, which reads an authority, or to the relative one, which
 * starts from a copy of the page. Both resolve dot segments in one shared path walk. The helpers
 * pass views into the cleaned string and shorten them as they go, so the order of the cuts
 * matters.
 */
#include "base/url.h"

#include <algorithm>

#include "base/host.h"
#include "base/number.h"
#include "base/text.h"

namespace base {
namespace {

constexpr std::string_view SLASHES = "/\\";

/// What each part escapes besides controls and all that is not ASCII.
constexpr std::string_view ESCAPED_IN_FRAGMENT = " \"<>`";
constexpr std::string_view ESCAPED_IN_QUERY = " \"<>'";
constexpr std::string_view ESCAPED_IN_PATH = " \"<>`{}";
constexpr std::string_view ESCAPED_IN_USER_INFO = " \"<>`{}:;=@[]^|";

std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

// A "%" is in none of the escape sets, so escapes already present are kept and not encoded twice.
// Other text is encoded byte by byte: "é" becomes "%C3%A9".
std::string percent_encode(std::string_view text, std::string_view escaped) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte > '~' || escaped.contains(c)) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string without_ignored_characters(std::string_view text) {
  // The byte is taken as unsigned, because a signed one from a character beyond ASCII would be
  // negative and count as padding.
  const auto is_padding = [](unsigned char c) { return c <= ' '; };
  while (!text.empty() && is_padding(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_padding(text.back())) text.remove_suffix(1);
  auto kept = to_valid_utf8(text);
  std::erase_if(kept, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return kept;
}

/// Cuts `text` at the first `separator` from `from` on, and yields what stood behind that.
std::optional<std::string_view> take_after(std::string_view& text, char separator,
                                           std::size_t from = 0) {
  const auto at = text.find(separator, from);
  if (at == text.npos) return std::nullopt;
  const auto tail = text.substr(at + 1);
  text = text.substr(0, at);
  return tail;
}

std::optional<std::string> take_scheme(std::string_view& text) {
  auto scheme = text;
  const auto rest = take_after(scheme, ':');
  const auto fits = [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  };
  // The text is changed only on success. A colon further on does not make a scheme: in "a/b:c" the
  // slash does not fit, so the whole stays a relative reference.
  if (!rest || !is_ascii_alpha(text.front()) || !std::ranges::all_of(scheme, fits)) {
    return std::nullopt;
  }
  text = *rest;
  return to_ascii_lower(scheme);
}

std::string parse_user_info(std::string_view name) {
  // This cuts the name at its first colon; later colons belong to the password and are escaped, so
  // "a:b:c" becomes "a:b%3Ac". An empty password loses its colon.
  const auto password = take_after(name, ':').value_or("");
  return percent_encode(name, ESCAPED_IN_USER_INFO) + (password.empty() ? "" : ":") +
         percent_encode(password, ESCAPED_IN_USER_INFO);
}

Result<> parse_authority(std::string_view text, Url& url) {
  // The last "@" ends the user info, and earlier ones are escaped: in "a@b@host" the host is
  // "host".
  if (const auto at = text.rfind('@'); at != text.npos) {
    url.user_info = parse_user_info(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  const auto digits =
      take_after(text, ':', text.starts_with('[') ? text.find(']') : 0).value_or("");
  url.host = TRY(parse_host(text));

  // An empty port, as in "host:", means the scheme's own.
  const auto port = digits.empty() ? default_port(url.scheme) : parse_u64(digits);
  if (!port || *port > UINT16_MAX || digits.starts_with('+')) return fail("invalid port number");
  url.port = static_cast<std::uint16_t>(*port);
  return {};
}

/// Follows `steps` from a path whose last segment has been dropped with its slash.
std::string walk_path(std::string path, std::string_view steps) {
  const auto forward = replace_all(steps, "\\", "/");
  bool ends_in_dots = false;
  for (const auto segment : split(forward, "/")) {
    const auto dots = replace_all(to_ascii_lower(segment), "%2e", ".");
    ends_in_dots = dots == "." || dots == "..";
    // At the root there is nothing left to drop, so further ".." segments have no effect.
    if (dots == ".." && !path.empty()) path.erase(path.rfind('/'));
    if (!ends_in_dots) path += "/" + percent_encode(segment, ESCAPED_IN_PATH);
  }
  // A final dot segment names a folder and so keeps a slash: ".." from "/a/b" gives "/a/". Empty
  // steps are one empty segment, which turns an empty path into "/".
  return ends_in_dots ? path + "/" : path;
}

std::size_t leading_slashes(std::string_view text) {
  return std::min(text.find_first_not_of(SLASHES), text.size());
}

Result<Url> parse_absolute(std::string scheme, std::string_view text) {
  Url url{.scheme = std::move(scheme)};
  // Any number of slashes of either kind may precede the host, even none.
  text.remove_prefix(leading_slashes(text));
  const auto end = text.find_first_of(SLASHES);
  TRY(parse_authority(text.substr(0, end), url));
  url.path = walk_path("", end == text.npos ? "" : text.substr(end + 1));
  return url;
}

Result<Url> parse_relative(Url url, std::string_view text) {
  // Two or more slashes start a new authority, of which only the scheme comes from the page.
  if (leading_slashes(text) > 1) return parse_absolute(url.scheme, text);
  url.fragment.reset();
  // An empty reference keeps the page's path and query, so "#x" changes only the fragment. A query
  // in the reference is set by the caller afterwards.
  if (text.empty()) return url;
  url.query.reset();
  url.path = leading_slashes(text) == 1 ? walk_path("", text.substr(1))
                                        : walk_path(url.path.substr(0, url.path.rfind('/')), text);
  return url;
}

Result<Url> parse_url(std::string_view input, const Url* page) {
  // Must outlive the parsing, since the views below point into it.
  const auto cleaned = without_ignored_characters(input);
  std::string_view text = cleaned;
  const auto scheme = take_scheme(text);
  if (!scheme && page == nullptr) return fail("relative URL without a base");
  if (scheme && !Url{*scheme}.is_web()) return Url{*scheme};

  // The fragment is cut first because it may itself contain a "?", which then does not start a
  // query.
  const auto fragment = take_after(text, '#');
  const auto query = take_after(text, '?');
  // A reference that repeats the page's scheme, such as "https:b" on an https page, is still
  // relative. Otherwise a scheme is present here, since its absence makes the reference relative
  // or has already failed.
  const bool relative = page != nullptr && scheme.value_or(page->scheme) == page->scheme;
  auto url = TRY(relative ? parse_relative(*page, text) : parse_absolute(*scheme, text));
  // An empty query is still a query: a bare "?" is kept and written out again.
  if (query) url.query = percent_encode(*query, ESCAPED_IN_QUERY);
  if (fragment) url.fragment = percent_encode(*fragment, ESCAPED_IN_FRAGMENT);
  return url;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  return parse_url(text, nullptr);
}

Result<Url> Url::join(std::string_view reference) const {
  return parse_url(reference, this);
}

std::string Url::text() const {
  auto out = scheme + "://";
  if (!user_info.empty()) out += user_info + "@";
  // The brackets keep the colons within a host apart from the one before the port.
  out += host.contains(':') ? "[" + host + "]" : host;
  if (port != default_port(scheme)) out += fmt::format(":{}", port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace base
