/*
 * Checks the application's shared state without starting the application: its defaults, what it
 * logs, and how subagent runs are finished and looked up. The subagent tests put runs straight
 * into the public map, call finalize_subagent, and read the outcome through get_subagent. The last
 * test pins the exact JSON of the search index status.
 */
#include "state/app_state.h"

#include "platform/search_index_status.h"
#include "support/log_capture.h"
#include "support/matchers.h"

namespace velmar_desktop::state {
namespace {

TEST(AppState, StartsEmptyWithTheUsersDefaultsAndSaysWhereItTalksTo) {
  // The capture has to exist before the state, whose constructor writes the line looked for.
  support::LogCapture log;
  const AppState state("http://127.0.0.1:9/api/chat");
  EXPECT_THAT(log.lines(), testing::Contains("Proxy URL: http://127.0.0.1:9/api/chat"));
  EXPECT_EQ(state.proxy_url, "http://127.0.0.1:9/api/chat");
  EXPECT_EQ(state.auth_token, std::nullopt);
  EXPECT_TRUE(state.cancel_tokens.empty() && state.interjection_senders.empty() &&
              state.subagents.empty() && state.search_engines.empty() &&
              state.profile_managers.empty() && state.previous_tiers.empty());
  EXPECT_FALSE(state.connected_services_cache || state.model_dir);
  EXPECT_TRUE(state.file_history.enabled);
  EXPECT_EQ(state.file_history.max_versions, 10);
  EXPECT_EQ(state.file_history.max_storage_mb, 500);
  EXPECT_FALSE(state.audit_enabled);
  EXPECT_TRUE(state.audit_gemini_summary);
}

TEST(AppState, SaysWhereTheSearchModelIsUnderStartUpsTarget) {
  support::LogCapture log;
  const auto state = make_shared_state("http://127.0.0.1:9/api/chat");
  locate_model(state);
  // Found or not, depending on the build; either line belongs to start-up.
  EXPECT_EQ(log.target_of("Semantic search model "), "velmar_desktop");
}

TEST(AppState, FinalizesTheFirstRunOfThatIdAndKeepsOnlyWhatItsEndSays) {
  using Opt = std::optional<std::string>;
  // Three arguments for finalize_subagent, then the status and the three fields expected
  // afterwards.
  struct Case {
    Opt result, error, detail;
    SubagentStatus status;
    Opt kept_result, kept_error, kept_detail;
  };
  // The error alone decides the status. With one, "done" is dropped and the run is Failed; without
  // one, the detail "ignored" is dropped and the run is Completed. Result and detail are
  // overwritten even by nothing, so "old" and "old detail" vanish, while "old error" stays until a
  // new error replaces it.
  const Case cases[] = {
      {"done", {}, "ignored", SubagentStatus::Completed, "done", "old error", {}},
      {{}, {}, {}, SubagentStatus::Completed, {}, "old error", {}},
      {"done", "bad", "where", SubagentStatus::Failed, {}, "bad", "where"},
      {{}, "bad", {}, SubagentStatus::Failed, {}, "bad", {}},
  };
  for (const auto& c : cases) {
    AppState state("");
    auto& runs = state.subagents["s"];
    // Filled with old values so that a field which was cleared can be told from one that was left
    // alone.
    runs.push_back({.run_id = "r",
                    .task = "first",
                    .result = "old",
                    .error = "old error",
                    .error_detail = "old detail"});
    // Shares the id "r" with the first run. It must still be Running at the end, which shows that
    // finishing stops at the first match.
    runs.push_back({.run_id = "r", .task = "second"});

    state.finalize_subagent("s", "r", c.result, c.error, c.detail);
    const auto* run = state.get_subagent("s", "r");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->task, "first");
    EXPECT_EQ(run->status, c.status);
    EXPECT_EQ(run->result, c.kept_result);
    EXPECT_EQ(run->error, c.kept_error);
    EXPECT_EQ(run->error_detail, c.kept_detail);
    EXPECT_EQ(runs[1].status, SubagentStatus::Running);
  }
}

TEST(AppState, LeavesUnknownSessionsAndRunsAlone) {
  AppState state("");
  state.subagents["s"].push_back({.run_id = "r", .task = "t"});
  state.finalize_subagent("other", "r", "x", {}, {});
  state.finalize_subagent("s", "other", "x", {}, {});
  EXPECT_EQ(state.get_subagent("other", "r"), nullptr);
  EXPECT_EQ(state.get_subagent("s", "other"), nullptr);
  EXPECT_EQ(state.get_subagent("s", "r")->status, SubagentStatus::Running);
  // Looking up an unknown session must not create it, as indexing the map with operator[] would.
  EXPECT_FALSE(state.subagents.contains("other"));
}

// Compares the dumped text, not parsed values, so the order of the keys counts: status, then
// workspace, then what belongs to that state.
TEST(SearchIndexStatus, PutsTheTagFirst) {
  const std::pair<SearchIndexStatus, const char*> cases[] = {
      {{"/w", SearchIndexStatus::Indexing{1, 2}},
       R"({"status":"indexing","workspace":"/w","indexed":1,"total":2})"},
      {{"/w", SearchIndexStatus::Optimizing{3, 4}},
       R"({"status":"optimizing","workspace":"/w","profiled":3,"total":4})"},
      {{"/w", SearchIndexStatus::Ready{5}},
       R"({"status":"ready","workspace":"/w","indexed_count":5})"},
      {{"/w", SearchIndexStatus::Error{"no model"}},
       R"({"status":"error","workspace":"/w","error":"no model"})"},
  };
  for (const auto& [status, expected] : cases) EXPECT_EQ(base::dump(status.to_json()), expected);
}

}  // namespace
}  // namespace velmar_desktop::state
