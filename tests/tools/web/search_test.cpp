/*
 * Checks the web search tool against a scripted backend that answers with prepared replies and
 * records what it was sent. The first test follows the replies to the final text, the number of
 * attempts and the waits between them. The second compares the JSON body that left the tool with
 * the input it was given, and then tries inputs that are refused. The test clock records the waits
 * instead of spending them.
 */
#include "support/matchers.h"
#include "support/scripted_model/scripted_model.h"
#include "support/test_clock.h"
#include "tools/web/web_search.h"

namespace velmar_desktop::tools::web_search {
namespace {

TEST(WebSearch, RetriesOnlyWhatMayPassAndWordsEachEnding) {
  const support::Reply busy{.status = 503, .body = R"({"error":{"message":"busy"}})"};
  const support::Reply found{.body = R"({"text":"Oak.","sources":[{"url":"https://a.test"}]})"};
  // The number of replies is also the number of requests expected. A 503 is tried once more, while
  // a 201 without text and a 502 whose body is not JSON end at once. The attempt count appears
  // only in the error that follows a retry.
  const std::pair<std::vector<support::Reply>, std::string> cases[] = {
      {{busy, found}, "Oak.\n\nSources:\n- Untitled (https://a.test)"},
      {{busy, busy}, "Web search error (503) (attempt 2/2): busy"},
      {{{.status = 201, .body = "{}"}}, "Web search error (201): Unknown error"},
      {{{.status = 502, .body = "<html>"}}, "Failed to parse search response: "},
  };
  for (const auto& [replies, expected] : cases) {
    support::TestClock clock;
    support::ScriptedModel backend;
    for (const auto& reply : replies) backend.on("/api/search", reply);
    const auto result =
        WebSearch().execute({{"query", " oak "}}, {.proxy_url = backend.url(), .auth_token = "t"});
    EXPECT_THAT(result.content, testing::StartsWith(expected));
    EXPECT_EQ(result.is_error, !expected.starts_with("Oak"));
    EXPECT_EQ(backend.requests("/api/search").size(), replies.size());
    // One wait of 2000 between two attempts, and none after the last or where a single request was
    // made.
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint64_t>(replies.size() - 1, 2000));
  }
  EXPECT_EQ(WebSearch().execute({{"query", "oak"}}, {}).content,
            "Web search unavailable: proxy not configured");
}

TEST(WebSearch, SendsTheQueryAsWrittenAndOnlyTheFiltersThatFit) {
  // A count of 0 is raised to 1, while a negative, fractional or textual one is left out, as is a
  // null site. The unknown range "decade" is passed on, and the query keeps its spaces.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"query":" oak ","num_results":0,"date_range":"decade"})",
       R"({"date_range":"decade","extract":true,"num_results":1,"query":" oak "})"},
      {R"({"query":"oak","num_results":7,"site":"a.test"})",
       R"({"extract":true,"num_results":7,"query":"oak","site":"a.test"})"},
      {R"({"query":"oak","num_results":-1})", R"({"extract":true,"query":"oak"})"},
      {R"({"query":"oak","num_results":2.5})", R"({"extract":true,"query":"oak"})"},
      {R"({"query":"oak","num_results":"5","site":null})", R"({"extract":true,"query":"oak"})"},
  };
  support::ScriptedModel backend;
  for (const auto& [input, sent] : cases) {
    backend.on("/api/search", {.body = R"({"text":"Oak."})"});
    EXPECT_EQ(WebSearch()
                  .execute(support::json(input), {.proxy_url = backend.url(), .auth_token = "t"})
                  .content,
              "Oak.");
    // The backend is shared by the cases, so the last recorded request is the one this case sent.
    EXPECT_EQ(base::dump(backend.requests("/api/search").back().json()), sent) << input;
  }
  // The query is judged before the context.
  for (const auto* input : {R"({"query":" \u3000"})", R"({"query":5})", "{}"}) {
    // A query made only of spaces counts as missing, even with the wide space U+3000. The context
    // is empty too, which would otherwise give the proxy error.
    EXPECT_EQ(WebSearch().execute(support::json(input), {}).content,
              "Missing required parameter: query");
  }
  // One request for each accepted input, so none was sent twice.
  EXPECT_EQ(backend.requests("/api/search").size(), std::size(cases));
}

}  // namespace
}  // namespace velmar_desktop::tools::web_search
