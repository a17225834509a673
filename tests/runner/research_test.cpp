/*
 * Checks web searches and research workers at two levels. The Research tests call the functions
 * directly with a client on a scripted backend and compare the returned text, the request and the
 * notes file. The Batches tests run a whole chat in which one answer holds several searches and
 * workers, and check that they overlap, answer in order and can be stopped. Reading queries out of
 * free text is tested without any backend.
 */
#include "planning.h"
#include "runner/plan/research_step.h"
#include "runner/plan/research_worker.h"

namespace {

using namespace support;
using namespace testing;
using namespace velmar_desktop::agent::runner;

struct Research : Test {
  std::string research(const Json& input) {
    return execute_research_direct(client, ws.root(), input, {}).content;
  }

  TempWorkspace ws;
  ScriptedModel backend;
  // Members are built in the order of declaration, so backend must stay above client, which takes
  // its url.
  velmar_desktop::backend::Client client{backend.url(), "t"};
};
struct Batches : Planning<Driver> {};

TEST_F(Research, OneSearchTakesOnlyAWholeAnswerWithStatus200) {
  // Only status 200 counts, so even a 201 with valid JSON is an error. A body that is not JSON and
  // one cut after five bytes both count as failed searches.
  const std::pair<Reply, const char*> cases[] = {
      {{.status = 201, .body = "{}"}, "Search error: unknown"},
      {{.status = 500, .body = R"({"error": {"message": "down"}})"}, "Search error: down"},
      {{.body = "<html>"}, "Search failed: "},
      {{.body = R"({"text": "whole"})", .cut_after = 5}, "Search failed: "}};
  for (const auto& [reply, error] : cases) {
    backend.on(SEARCH, reply);
    const auto result =
        execute_web_search_direct(client, {{"query", " q"}, {"num_results", 25}, {"site", 1}}, {});
    EXPECT_TRUE(result.is_error);
    EXPECT_THAT(result.content, StartsWith(error));
  }
  // 25 results are lowered to 10, the site that is not a string is dropped, and the query keeps
  // its leading space.
  EXPECT_EQ(backend.requests(SEARCH).at(0).body,
            R"({"extract":true,"num_results":10,"query":" q"})");
}

TEST_F(Research, TheWorkerKeepsWhatItFoundAlsoWithoutASummary) {
  backend.always(
      SEARCH,
      json(
          R"j({"text": "t", "sources": [{"title": "M (x)", "url": "http://w/M_(planet)"}, {"url": "ftp://f"}]})j"));
  // The number among the queries is dropped, while the blank one stays and is noted as failed. The
  // key loses its outer spaces, and in the file name "/../" becomes three underscores, so the note
  // stays in its folder.
  const auto input = json(R"({"queries": ["a", 1, " ", "b"], "key": " a/../b ", "site": "w"})");
  EXPECT_THAT(research(input), StartsWith("Research complete for 'a/../b': 2 sources searched, "
                                          "summary written to memory.\n\n## Query: \"a\"\nt"));
  // The ftp source is left out of the list of links.
  EXPECT_THAT(*ws.read(".velmar/tmp/working_memory/a___b.md"),
              AllOf(HasSubstr("## Query: \" \"\n[Search failed]"),
                    EndsWith("## Sources\n- [M (x)](http://w/M_(planet))\n")));
  EXPECT_EQ(backend.requests(SEARCH).at(0).json()["site"], "w");

  // A file name of 300 characters cannot be written, but the findings are still returned.
  EXPECT_THAT(research({{"queries", {"a"}}, {"key", std::string(300, 'k')}}),
              HasSubstr("summary could not be written to memory.\n\n## Query"));
  EXPECT_EQ(research({{"queries", std::vector<std::string>(9, "q")}}),
            "queries must have 1-8 items");
  EXPECT_EQ(research({{"queries", {"a"}}, {"key", " "}}), "Missing required: key (string)");
}

TEST(Queries, AreReadFromAnArrayOrFromLines) {
  // An array inside other text wins, and an empty one gives no queries without being an error.
  // Otherwise each line is a query without its list mark: "1. 5G coverage" becomes "5G coverage",
  // but "3.5 percent" keeps its number. "AI" is too short and is dropped.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"(Here: ["a", "b"]!)", {"a", "b"}},
      {"[]", {}},
      {"] then [", {"] then ["}},
      {"1. 5G coverage\r\n2025 grid size\n- AI\n**12) heat pumps\n3.5 percent",
       {"5G coverage", "2025 grid size", "heat pumps", "3.5 percent"}}};
  for (const auto& [text, queries] : cases) EXPECT_THAT(read_queries(text), Yields(queries));
  EXPECT_THAT(read_queries("- AI"), FailsWith("No queries generated"));
}

TEST_F(Batches, SearchesAndResearchRunTogetherAndAnswerInPlace) {
  const auto worker = [](const char* key) {
    return ToolCall{"spawn_subagent", {{"mode", "research"}, {"queries", {"deep"}}, {"key", key}}};
  };
  // The two kinds alternate with a calc between them, so results collected by kind or by finishing
  // time would come out in the wrong order.
  model.reply({.tools = {{"web_search", {{"query", "slow"}}},
                         worker("k1"),
                         calc(6),
                         {"web_search", {{"query", "fast"}}},
                         worker("k2")}});
  model.reply({.text = "Done."});
  // The first search ends after the other one, yet its result must stay first.
  model.on(SEARCH, {.when = "slow", .body = R"({"text": "late"})", .delay_ms = 50});
  model.always(SEARCH, {{"text", "early"}});

  EXPECT_EQ(chat("Go"), "done");
  EXPECT_THAT(told("tool_result", "output"),
              ElementsAre("late", HasSubstr("'k1'"), "42", "early", HasSubstr("'k2'")));
  EXPECT_THAT(traced("parallel_web_search"), SizeIs(1));
  EXPECT_THAT(traced("parallel_research_worker"), SizeIs(1));
}

TEST_F(Batches, StopEndsAStalledBatch) {
  model.reply({.tools = {{"web_search", {{"query", "a"}}}, {"web_search", {{"query", "b"}}}}});
  // Both searches hang after one byte, so only the stop can end the batch, and neither leaves a
  // result.
  model.on(SEARCH, {.repeat = true, .body = "{}", .stall_after = 1});
  send("Go");
  await_requests(2, SEARCH);
  stop();
  EXPECT_EQ(ending()["type"], "done");
  EXPECT_THAT(core.agent_events("tool_result"), IsEmpty());
}

}  // namespace
