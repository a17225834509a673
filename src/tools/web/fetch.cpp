/*
 * Downloads one page from a public web address and hands it back as decoded text. Redirects are
 * followed by hand, one request at a time, so that each target passes the same check of scheme and
 * host as the first address, and a host name is resolved and its addresses judged before the
 * connection is made. One deadline is shared by the whole chain. The body is then read only as far
 * as the wanted amount of text needs, and decoded by the charset that the content type names.
 */
#include "tools/web/fetch.h"

#include <algorithm>

#include "base/charset.h"
#include "base/host.h"
#include "base/text.h"

namespace velmar_desktop::tools::web_extract {
namespace {

using base::http::Error;
using base::http::Response;

constexpr std::chrono::seconds TIME_LIMIT(30);
constexpr int MAX_REDIRECTS = 10;
constexpr std::size_t MAX_HTML_BYTES = 2'000'000;
/// No character set needs this many bytes for that much text.
constexpr std::size_t MAX_BODY_BYTES = 4 * MAX_HTML_BYTES;
/// Read past a limit, so that the character that is torn lies behind it.
constexpr std::size_t SLACK_BYTES = 8;
constexpr const char* USER_AGENT = "Mozilla/5.0 (compatible; VelMar/1.0)";
constexpr const char* BLOCKED = "Blocked: localhost and private IPs not allowed";
constexpr const char* FETCH_FAILED = "Failed to fetch URL";

// Takes the outcome of parsing, so a malformed address and a refused one leave by the same path.
// It judges the host as written; a public-looking name that leads to a private address is caught
// later, in Fetch::get.
Result<base::Url> require_public(Result<base::Url> parsed) {
  auto url = TRY(with_context(std::move(parsed), "Invalid URL"));
  if (!url.is_web()) return fail("Unsupported scheme: {}. Use http:// or https://", url.scheme);
  if (base::is_private_host(url.host)) return std::unexpected(BLOCKED);
  return url;
}

std::unexpected<std::string> send_failure(const Error& error) {
  if (error.kind != Error::Kind::Timeout) return fail("{}: {}", FETCH_FAILED, error.message);
  return fail("Request timed out after {}s", TIME_LIMIT.count());
}

std::optional<std::string_view> redirect_target(const Response& response) {
  constexpr int REDIRECTS[] = {301, 302, 303, 307, 308};
  // Other codes, 304 for one, make the response final, and so does a redirect that names no
  // location.
  if (std::ranges::count(REDIRECTS, response.status()) == 0) return std::nullopt;
  return response.header("location");
}

/// One chain of requests.
class Fetch {
 public:
  Fetch(const base::http::Network& network, const std::stop_token& stop)
      : network_(network), stop_(stop) {}

  // The first URL is not judged by its text here, so it must come from parse_public_url; later
  // ones pass require_public below.
  Result<Response> follow(base::Url url) {
    for (;; ++redirects_) {
      auto response = TRY(get(url));
      const auto target = redirect_target(response);
      if (!target) return response;
      // Tested only when a further redirect has arrived: ten redirects, and so eleven requests,
      // are allowed, and the eleventh redirect fails.
      if (redirects_ == MAX_REDIRECTS) return fail("{}: too many redirects", FETCH_FAILED);
      // A relative target such as "/login" is joined to the current URL first, so that the check
      // sees a full address.
      url = TRY(with_context(require_public(url.join(*target)), FETCH_FAILED));
    }
  }

 private:
  base::Duration time_left() const { return deadline_ - base::now(); }

  /// The connection goes to the addresses that were judged, so a second lookup cannot differ.
  Result<Response> get(const base::Url& url) const {
    base::http::Request request{.url = url.text(),
                                .headers = {{"User-Agent", USER_AGENT}},
                                .max_body_bytes = MAX_BODY_BYTES};
    std::optional<Error> lookup_failure;
    // A literal address needs no lookup, and require_public has already judged it as the host.
    if (!base::is_ip_address(url.host)) {
      const auto found = network_.resolver(url.host, time_left(), stop_);
      // A configured proxy may know a name that this machine does not.
      if (!found) lookup_failure = found.error();
      // A failed lookup gives an empty list, in which no address is private, so the connection is
      // still tried.
      request.addresses = found.value_or(base::http::Addresses());
      // One private address among several is enough to refuse the host.
      if (std::ranges::any_of(*request.addresses, base::is_private_host)) {
        return redirects_ == 0 ? fail("{}", BLOCKED) : fail("{}: {}", FETCH_FAILED, BLOCKED);
      }
    }
    // Measured again, because the lookup has used up part of the time.
    request.timeout = time_left();
    auto response = network_.connector(request, stop_);
    if (response) return std::move(*response);
    const bool unreachable = response.error().kind == Error::Kind::Transport;
    // If the name could not be resolved and the connection then fails in transport, the lookup
    // error is the likelier cause and is the one shown. Timeouts and other kinds are reported as
    // they are.
    return send_failure(unreachable ? lookup_failure.value_or(response.error()) : response.error());
  }

  const base::http::Network& network_;
  const std::stop_token& stop_;
  // Set once for the object, so that all hops together have 30 s, not 30 s each.
  base::Instant deadline_ = base::now() + TIME_LIMIT;
  int redirects_ = 0;
};

std::string content_type_of(const Response& response) {
  const auto value = response.header("content-type").value_or("");
  const auto is_visible = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
  // A value with control or non-ASCII bytes counts as none, so such a page is not taken for HTML.
  return std::ranges::all_of(value, is_visible) ? base::to_ascii_lower(value) : "";
}

std::string_view charset_of(std::string_view content_type) {
  for (const auto parameter : base::split(content_type, ";")) {
    // The type has been put in lower case already, so one spelling is enough: from text/html;
    // charset="utf-8" the second part gives utf-8.
    if (const auto value = base::strip_prefix(base::trim(parameter), "charset=")) {
      return base::trim_any(*value, "\" ");
    }
  }
  return "";
}

/// Reads until the decoded text is longer than `limit`, or the body ends.
base::http::Outcome<std::string> read_text(Response& response, std::string_view charset,
                                           std::size_t limit) {
  const auto wanted = limit + SLACK_BYTES;
  std::string bytes;
  // Bytes and decoded text differ in length: 2,000,008 bytes of UTF-16 with plain English give
  // only about half as much UTF-8, so the goal doubles to 4,000,016 and reading goes on.
  for (auto enough = wanted;; enough *= 2) {
    bool ended = false;
    while (!ended && bytes.size() < enough) {
      const auto chunk = TRY(response.read_chunk());
      bytes += chunk;
      ended = chunk.empty();
    }
    // Each round decodes from the first byte again, so a character torn at the end of one round is
    // whole in the next.
    auto text = base::decode_charset(bytes, charset);
    if (ended || text.size() >= wanted) return text;
  }
}

}  // namespace

Result<base::Url> parse_public_url(std::string_view text) {
  return require_public(base::Url::parse(text));
}

Result<Page> fetch_page(const PageRequest& request, const base::http::Network& network,
                        const std::stop_token& stop) {
  auto response = TRY(Fetch(network, stop).follow(request.url));
  // The message carries the address as the model wrote it, not the one that redirects led to.
  if (response.status() >= 400) {
    return fail("HTTP {} error fetching {}", response.status(), request.url_text);
  }
  Page page{.content_type = content_type_of(response)};
  page.is_html = base::contains_any(page.content_type, {"text/html", "application/xhtml"});

  const auto limit = page.is_html ? MAX_HTML_BYTES : request.other_text_bytes;
  page.text = TRY(with_context(read_text(response, charset_of(page.content_type), limit),
                               page.is_html ? "Failed to read HTML" : "Failed to read response"));
  // Reading stops past the limit, so HTML is trimmed here. The cut's length is taken before the
  // text shrinks, and other text keeps its surplus.
  if (page.is_html) page.text.resize(base::cut_bytes(page.text, limit).size());
  return page;
}

}  // namespace velmar_desktop::tools::web_extract
