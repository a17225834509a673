/*
 * Checks how the registry sends a call made under a legacy tool name to the present tool, and how
 * it rewrites the input on the way. One test executes calls through a registry that holds a single
 * stub tool, and looks at the result and the log. The other passes inputs straight to the static
 * rewriting function and compares JSON, then checks the table of aliases.
 */
#include "tools/registry.h"

#include "support/log_capture.h"
#include "support/matchers.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;

// Stands under the name that "doc_structure" redirects to and returns the input it was given, so a
// test can read the rewritten input from the result. A null input makes it throw.
class Echo : public Tool {
  Json definition() const override { return {{"name", "file_read"}}; }
  ToolResult execute(const Json& input, const ToolContext&) const override {
    if (input.is_null()) throw std::runtime_error("boom");
    return ToolResult::success(base::dump(input));
  }
};

TEST(Registry, RunsToolsByNameOrLegacyNameAndSurvivesThem) {
  std::vector<std::unique_ptr<Tool>> tools;
  tools.push_back(std::make_unique<Echo>());
  const ToolRegistry registry(std::move(tools));
  LogCapture log;

  // The caller sent an empty object; the "mode" in the echo was added by the redirect.
  EXPECT_EQ(registry.execute("doc_structure", Json::object(), {.debug = true})->content,
            R"({"mode":"structure"})");
  // The redirect is logged before the run, and the second line keeps the legacy name and the
  // caller's own input, `{}`, not the rewritten one.
  EXPECT_THAT(
      log.lines(),
      testing::ElementsAre(
          "Alias redirect: doc_structure -> file_read",
          testing::ContainsRegex(R"(^\[tool\] doc_structure . [0-9]+ms . err=false . in: \{\} )")));
  // The exception from the tool comes back as an error result instead of leaving `execute`.
  EXPECT_TRUE(registry.execute("file_read", nullptr, {})->is_error);
  // No tool here answers to these names, even after a redirect such as "data_transform" to
  // "sheet_create", so the result is empty and not an error result.
  for (const auto* name : {"doc_create", "data_transform"})
    EXPECT_FALSE(registry.execute(name, {}, {}));
}

TEST(Registry, RewritesLegacyInputs) {
  // Each case holds a legacy name, the caller's input and the input after rewriting. A default
  // applies only to an absent key: "top_k" as null stays null, while without it "max_results" is
  // 5. Values of the wrong type are dropped or replaced, as the section 3 and the action 7 are,
  // and input that is no object counts as empty. Some rewrites drop unknown keys such as "x",
  // others pass them on. The outline's glob is the last part of the path, "b.c" for "a/b.c/", or
  // the whole path where that part is "..".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"file_grep", R"({"max_matches":20,"x":1})",
       R"({"query":null,"mode":"text","path":".","max_results":20})"},
      {"doc_corpus_search", R"({"query":"q","top_k":null})",
       R"({"query":"q","mode":"keyword","paths":null,"max_results":null})"},
      {"doc_deep_search", R"({"query":"q","file":"f"})",
       R"({"query":"q","mode":"semantic","max_results":10,"path":"f","scope":"file"})"},
      {"code_outline", R"({"path":"a/b.c/"})",
       R"({"query":"a/b.c/","mode":"text","file_glob":"b.c"})"},
      {"doc_section", R"({"path":"p","section":"s"})", R"({"path":"p","sections":["s"]})"},
      {"doc_templates", R"({"action":"save","name":"n"})",
       R"({"action":"save_template","name":"n","template_name":"n"})"},
      {"project_context", R"({"action":7})",
       R"({"scope":"project_context","action":"list_keys","key":null,"value":null})"},
      {"xlsx_stats", R"("junk")", R"({"action":"stats"})"},
      {"file_grep", R"({"pattern":"p","path":null,"case_sensitive":true,"file_glob":"*.md"})",
       R"({"query":"p","mode":"text","path":null,"case_sensitive":true,"file_glob":"*.md"})"},
      {"file_semantic_search", R"({"query":"q","limit":3,"x":1})",
       R"({"query":"q","mode":"semantic","max_results":3})"},
      {"doc_search", R"({"query":"q"})",
       R"({"query":"q","mode":"keyword","scope":"file","path":null,"max_results":10})"},
      {"doc_corpus_search", R"({"query":"q"})",
       R"({"query":"q","mode":"keyword","paths":null,"max_results":5})"},
      {"file_outline", R"({})", R"({"query":"","mode":"text","file_glob":""})"},
      {"code_outline", R"({"path":"a/.."})",
       R"({"query":"a/..","mode":"text","file_glob":"a/.."})"},
      {"doc_read", R"({"path":"p","x":[1]})", R"({"path":"p","x":[1]})"},
      {"doc_section", R"({"path":"p","section":3})", R"({"path":"p"})"},
      {"doc_analyze", R"({"type":"t","a":1})", R"({"type":"t","mode":"t","a":1})"},
      {"doc_templates", R"({"action":"extract"})", R"({"action":"extract"})"},
      {"doc_templates", R"({"name":null})",
       R"({"action":"list_templates","name":null,"template_name":null})"},
      {"project_context", R"({"action":"set","key":"k","value":{"v":1},"extra":1})",
       R"({"scope":"project_context","action":"set_key","key":"k","value":{"v":1}})"},
      {"memory_save", R"({"content":"c"})",
       R"({"scope":"project","action":"write","content":"c"})"},
      {"research_notes", R"({"scope":"user","a":1})",
       R"({"scope":"session","format":"research","a":1})"},
      {"send_file_to_chat", R"(null)", R"({"upload":true})"},
      {"batch_file_info", R"({"detailed":false})", R"({"detailed":true})"},
      {"http_request", R"({"url":"u","method":"POST"})", R"({"url":"u","mode":"article"})"},
      {"data_transform", R"({"data":[1],"operations":["sum"],"x":1})",
       R"({"data":[1],"transform":["sum"]})"},
      {"file_read", R"({"path":"p"})", R"({"path":"p"})"}};
  for (const auto& [name, input, expected] : cases) {
    // The name is printed on failure, but several cases share one, so the input in the message
    // tells them apart.
    EXPECT_EQ(ToolRegistry::transform_alias_input(name, json(input)), json(expected)) << name;
  }
  const auto aliases = ToolRegistry::aliases();
  // Pins the size of the table: adding or removing an alias means changing this number too.
  EXPECT_EQ(aliases.size(), 31);
  EXPECT_EQ(aliases.at("check_subagent"), "get_subagent_status");
  EXPECT_EQ(aliases.at("data_transform"), "sheet_create");
  // A present name is not an alias, which is why its input passed through the last case above
  // unchanged.
  EXPECT_FALSE(aliases.contains("file_read"));
}

}  // namespace
}  // namespace velmar_desktop::tools
