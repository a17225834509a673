/*
 * Turns a search request into a URL for the configured server, fetches its JSON, and reduces the
 * results to one numbered text and a list of sources. The steps that can fail return an Outcome,
 * and TRY ends the request at the first failure, so findings are made only from a reply that holds
 * a list of results.
 */
#include "services/backend/search.h"

#include "base/text.h"

namespace velmar_services {
namespace {

constexpr std::uint64_t DEFAULT_RESULTS = 5;
constexpr std::uint64_t MAX_RESULTS = 10;
constexpr std::size_t MAX_REPLY_BYTES = 8 << 20;
constexpr auto TIME_LIMIT = std::chrono::seconds(40);
/// Below 500, so that the application does not try again.
constexpr int NOT_SET_UP = 424;

// Works on bytes: "a b" becomes a%20b, and "é" becomes its two UTF-8 bytes, %C3%A9. The char is
// unsigned so that a byte above 127 prints as two hex digits and not as a negative number.
std::string percent_encode(std::string_view text) {
  std::string encoded;
  for (const unsigned char c : text) {
    const bool plain = base::is_ascii_alpha(c) || base::is_ascii_digit(c);
    encoded += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return encoded;
}

Outcome<std::string> search_url(const Settings& settings, const Json& body) {
  auto query = TRY(required_text(body, "query"));
  // The site joins the query before the encoding, so a "&" in it stays part of the search text and
  // adds no parameter.
  if (const auto site = base::string_or(body, "site"); !base::is_blank(site)) {
    query += fmt::format(" site:{}", base::trim(site));
  }
  auto url = fmt::format("{}/search?format=json&q={}", settings.search_url, percent_encode(query));

  auto range = base::string_or(body, "date_range");
  if (range == "6months") range = "year";  // the next wider one that the server knows
  // A range outside this list is dropped, and the search then runs without a time range.
  if (base::is_one_of(range, {"day", "week", "month", "year"})) url += "&time_range=" + range;
  return url;
}

Outcome<Json> fetch_results(const std::string& url, std::stop_token stop) {
  auto response = base::http::send({.url = url, .timeout = TIME_LIMIT, .follow_redirects = true},
                                   std::move(stop));
  if (!response) {
    return refuse(502, "search_failed",
                  "The search server cannot be reached: " + response.error().message);
  }
  const int status = response->status();
  if (status == 403) {
    return refuse(NOT_SET_UP, "search_failed",
                  "The search server refuses JSON: add \"json\" to search.formats in its settings");
  }
  if (!response->ok()) {
    // A 429 is passed on as it came, while other failures such as 404 or 500 become 502.
    return refuse(status == 429 ? status : 502, "search_failed",
                  "The search server answered " + base::http::status_text(status));
  }
  // A body that cannot be read or parsed becomes null, which holds no list and is refused below.
  auto found = base::parse_json(response->read_all(MAX_REPLY_BYTES).value_or("")).value_or(nullptr);
  if (!base::member(found, "results").is_array()) {
    return refuse(502, "search_failed", "The search server's answer holds no results");
  }
  return found;
}

Json findings_of(std::span<const Json> results, std::uint64_t count) {
  std::vector<std::string> findings;
  auto sources = Json::array();
  for (const auto& result : results) {
    const auto url = base::string_or(result, "url");
    // A result without an address takes no number, so the numbers in the text match the places in
    // `sources`, counted from 1.
    if (url.empty() || sources.size() == count) continue;
    const auto title = base::string_or(result, "title", url);
    sources.push_back({{"title", title}, {"url", url}});
    findings.push_back(fmt::format("{}. {} ({})\n{}", sources.size(), title, url,
                                   base::string_or(result, "content")));
  }
  return {{"text", findings.empty() ? "No results found." : base::join(findings, "\n\n")},
          {"sources", sources}};
}

}  // namespace

Outcome<Reply> search_web(const Call& call) {
  if (call.settings.search_url.empty()) {
    return refuse(NOT_SET_UP, "no_search",
                  "Web search is not set up. Start velmar-services with VELMAR_SEARCH_URL set to "
                  "the address of a SearXNG server.");
  }
  const auto body = TRY(call.request.object());
  const auto url = TRY(search_url(call.settings, body));
  const auto found = TRY(fetch_results(url, call.request.stop));
  // Without a number, up to 5 results are given; 0 is raised to 1, and 50 is lowered to 10.
  const auto count = base::get_u64(body, "num_results").value_or(DEFAULT_RESULTS);
  return Reply::json(findings_of(base::get_array(found, "results"),
                                 std::clamp<std::uint64_t>(count, 1, MAX_RESULTS)));
}

}  // namespace velmar_services
