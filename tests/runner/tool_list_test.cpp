/*
 * Checks the tool definitions that the registry offers to the model. One test compares their names
 * and order with a fixed list and then checks each definition for its keys, its description and
 * its schema. A recursive helper walks the schema, so faults in nested objects and array items are
 * found too.
 */
#include "runner/tool_list.h"

#include "support/matchers.h"

namespace {

using namespace testing;

// Json keeps its keys sorted, so the list is alphabetical whatever order a definition was written
// in.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

/// What the model relies on: every property that the tool names at the top is described, and
/// every required one, at any depth, is declared.
void expect_sound_schema(const Json& schema, const std::string& where, bool top = true) {
  // A failed ASSERT here leaves only this call, and the walk goes on with the next property.
  ASSERT_TRUE(schema.is_object()) << where;
  // The conditional yields a value, whose life the const reference extends to the end of the
  // function.
  const auto& properties = schema.contains("properties") ? schema["properties"] : Json::object();
  for (const auto& [name, property] : properties.items()) {
    const auto at = where + "." + name;
    // Only properties at the top need a description, so the recursive calls pass false.
    if (top) {
      EXPECT_THAT(property.value("description", ""), Not(IsEmpty())) << at;
    }
    expect_sound_schema(property, at, false);
    if (property.contains("items")) expect_sound_schema(property["items"], at + "[]", false);
  }
  // Also runs when there are no properties, and then any required name is an error.
  for (const auto& required : schema.value("required", Json::array()))
    EXPECT_TRUE(properties.contains(required.get<std::string>())) << where << required;
}

TEST(ToolList, OffersEveryToolInItsOrderWithASoundDefinition) {
  const auto& definitions = velmar_desktop::agent::runner::tool_registry().definitions();
  std::vector<std::string> names;
  for (const auto& definition : definitions) names.push_back(definition.value("name", ""));
  // A tool that is added, removed or moved has to be changed here as well.
  EXPECT_THAT(names,
              ElementsAre("file_read", "file_write", "file_delete", "file_list", "workspace_search",
                          "file_search", "web_search", "web_extract", "doc_diff", "xlsx_analyze",
                          "doc_extract", "doc_edit", "document_edit", "document_create", "calc",
                          "shell_exec", "python_exec", "install_package", "memory", "show_file",
                          "request_context", "spawn_subagent", "get_subagent_status", "browser",
                          "render_html", "todo_update"));

  for (const auto& definition : definitions) {
    const auto name = definition.value("name", "");
    EXPECT_THAT(keys_of(definition), ElementsAre("description", "input_schema", "name")) << name;
    const auto description = definition.value("description", "");
    EXPECT_THAT(description, Not(IsEmpty())) << name;
    EXPECT_FALSE(description.ends_with('\n')) << name;
    const auto& schema = definition["input_schema"];
    EXPECT_EQ(schema.value("type", ""), "object") << name;
    EXPECT_TRUE(schema.contains("properties")) << name;
    expect_sound_schema(schema, name);
  }
}

}  // namespace
