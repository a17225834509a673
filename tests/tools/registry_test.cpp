#include "tools/registry.h"

#include "support/log_capture.h"
#include "support/matchers.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;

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

  EXPECT_EQ(registry.execute("doc_structure", Json::object(), {.debug = true})->content,
            R"({"mode":"structure"})");
  EXPECT_THAT(
      log.lines(),
      testing::ElementsAre(
          "Alias redirect: doc_structure -> file_read",
          testing::ContainsRegex(R"(^\[tool\] doc_structure . [0-9]+ms . err=false . in: \{\} )")));
  EXPECT_TRUE(registry.execute("file_read", nullptr, {})->is_error);
  for (const auto* name : {"doc_create", "data_transform"})
    EXPECT_FALSE(registry.execute(name, {}, {}));
}

TEST(Registry, RewritesLegacyInputs) {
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
      {"xlsx_stats", R"("junk")", R"({"action":"stats"})"}};
  for (const auto& [name, input, expected] : cases) {
    EXPECT_EQ(ToolRegistry::transform_alias_input(name, json(input)), json(expected)) << name;
  }
  EXPECT_EQ(ToolRegistry::aliases().size(), 31);
}

}  // namespace
}  // namespace velmar_desktop::tools
