#include <set>

#include "base/record.h"
#include "base/text.h"
#include "runner/tool_list.h"
#include "support/driver.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;

struct ToolShape {
  const char* name;
  std::vector<std::string> required;
  /// The end of the description, so that a cut or borrowed text shows.
  const char* ending;
  std::size_t properties;
};

/// Every tool that the model may call, in the order in which the registry offers them.
const ToolShape TOOLS[] = {
    {"file_read", {"path"}, "ent for visual analysis.", 19},
    {"file_write", {"path", "content"}, "aking significant edits.", 2},
    {"file_delete", {"path"}, " before deleting a file.", 1},
    {"file_list", {}, "ative to directory scan)", 4},
    {"workspace_search", {"query"}, "e the text-file results.", 9},
    {"file_search", {"query"}, "rmation, costs credits).", 11},
    {"web_search", {"query"}, "sh for broader coverage.", 4},
    {"web_extract", {"url"}, " reuse on repeat visits.", 5},
    {"doc_diff", {}, " agree across documents.", 5},
    {"xlsx_analyze", {"action"}, " regression) on columns.", 9},
    {"doc_extract", {}, "plate: Stored templates.", 6},
    {"doc_edit", {"file_path", "operations"}, "dit is a tracked change.", 3},
    {"document_edit", {"file_path", "task"}, "original before editing.", 8},
    {"document_create", {"file_path", "task"}, " for structure matching.", 6},
    {"calc", {"expression"}, " 0.25, revenue: 100000}}", 3},
    {"shell_exec", {"command"}, "use python_exec instead.", 1},
    {"python_exec", {}, " via file_edit + re-run.", 2},
    {"install_package", {"package"}, " the pre-installed list.", 2},
    {"memory", {"scope", "action"}, "red facts with sources).", 12},
    {"show_file", {"path"}, "50MB cannot be uploaded.", 4},
    {"request_context", {"query"}, "in your current context.", 1},
    {"spawn_subagent", {}, "directly in tool result.", 10},
    {"get_subagent_status", {"run_id"}, "cific subagent's status.", 1},
    {"browser", {"action"}, "ic multi-step sequences.", 12},
    {"render_html", {"html"}, "s. Keep HTML under 50KB.", 3},
    {"todo_update", {"todos"}, " in the user's language.", 1},
};

/// What the model relies on: every property that the tool names at the top is described, and
/// every required one, at any depth, is declared.
void expect_sound_schema(const Json& schema, const std::string& where, bool top = true) {
  ASSERT_TRUE(schema.is_object()) << where;
  const auto& properties = base::member(schema, "properties");
  for (const auto& [name, property] : properties.items()) {
    const auto at = where + "." + name;
    if (top) {
      EXPECT_FALSE(base::string_or(property, "description").empty()) << at;
    }
    expect_sound_schema(property, at, false);
    if (property.contains("items")) expect_sound_schema(property["items"], at + "[]", false);
  }
  for (const auto& required : base::get_array(schema, "required")) {
    EXPECT_TRUE(required.is_string() && properties.contains(required.get<std::string>()))
        << where << " " << base::dump(required);
  }
}

TEST(Surface, TheRegistryOffersEveryToolWithItsWholeDefinition) {
  const auto definitions = agent::runner::tool_registry().definitions();
  ASSERT_EQ(definitions.size(), std::size(TOOLS));
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const auto& definition = definitions[i];
    const auto& tool = TOOLS[i];
    SCOPED_TRACE(tool.name);
    EXPECT_EQ(base::string_or(definition, "name"), tool.name);
    EXPECT_EQ(definition.size(), 3) << base::dump(definition);

    const auto description = base::string_or(definition, "description");
    EXPECT_TRUE(description.ends_with(tool.ending)) << description;
    EXPECT_EQ(description, base::trim(description));

    const auto& schema = base::member(definition, "input_schema");
    EXPECT_EQ(base::string_or(schema, "type"), "object");
    EXPECT_EQ(base::member(schema, "properties").size(), tool.properties);
    EXPECT_EQ(Json(base::get_array(schema, "required")), Json(tool.required));
    expect_sound_schema(schema, tool.name);
  }
}

struct CommandCase {
  const char* name;
  /// The arguments, where "WS" stands for the workspace; the first of them is the first that the
  /// command reads.
  const char* args;
  /// The answer's JSON, or the start of its error after "!".
  const char* answer;
};

/// Every command that the window may call, with sound arguments, as a desktop that declines every
/// dialog and has no panel would answer them.
const CommandCase COMMANDS[] = {
    {"set_auth_token", R"({"jwt":"t"})", "null"},
    {"chat_send",
     R"({"sessionId":"s","message":"hi","conversationId":"c","userMessageId":"u","workspace":"WS",
         "attachments":[],"projectId":null,"debug":false,"history":[],"readOnly":false})",
     "null"},
    {"chat_stop", R"({"sessionId":"none"})", "null"},
    {"chat_interject", R"({"sessionId":"none","message":"m","userMessageId":"u"})",
     "!No active agent for this session"},
    {"init_search_index", R"({"workspace":"WS"})", "null"},
    {"select_folder", "{}", "null"},
    {"save_file_dialog", R"({"defaultName":"a.docx"})", "null"},
    {"open_file", R"({"path":"WS/a.txt"})", "!Failed to open file: "},
    {"show_in_finder", R"({"path":"WS/missing"})", "!File not found: "},
    {"read_file_bytes", R"({"path":"WS/a.txt"})", "[104,105]"},
    {"write_file_bytes", R"({"path":"WS/b.txt","data":[104]})", "null"},
    {"copy_file_to_workspace",
     R"({"workspaceDir":"WS","fileId":"f","filename":"c.txt","data":[1]})",
     R"("WS/.velmar_attachments/f_c.txt")"},
    {"cleanup_old_attachments", R"({"workspaceDir":"WS","maxAgeSecs":3600})", "0"},
    {"read_memory_files", R"({"workspace":"WS"})",
     R"({"user_content":null,"project_content":null})"},
    {"set_file_history_config", R"({"enabled":true,"maxVersions":3,"maxStorageMb":10})", "null"},
    {"set_audit_config", R"({"enabled":true,"geminiSummary":false})", "null"},
    {"read_audit_trail", R"({"conversationId":"none","workspace":"WS"})", "[]"},
    {"list_file_history", "{}", "[]"},
    {"write_log_line", R"({"line":"from the window"})", "null"},
    {"get_log_path", "{}", R"("HOME/.local/state/velmar/debug.log")"},
    {"get_traces_dir", "{}", R"("HOME/.local/state/velmar/traces")"},
    {"list_trace_files", R"({"limit":0})", "[]"},
    {"check_path_exists", R"({"path":"WS"})", "true"},
    {"ensure_dir", R"({"path":"WS/new/folder"})", "null"},
    {"power_hold", "{}", "!IOPMAssertionCreateWithName failed"},
    {"power_release", "{}", "null"},
    {"power_status", "{}", "false"},
    {"browser_open", R"({"url":"https://8.8.8.8/","x":0,"y":0,"width":9,"height":9})",
     "!Main window not found"},
    {"browser_close", "{}", "null"},
    {"browser_navigate_to", R"({"url":"https://8.8.8.8/"})", "!Browser panel is not open"},
    {"browser_go_back", "{}", "!Browser panel is not open"},
    {"browser_go_forward", "{}", "!Browser panel is not open"},
    {"browser_reload", "{}", "!Browser panel is not open"},
    {"browser_update_bounds", R"({"x":0,"y":0,"width":9,"height":9})", "null"},
};

TEST(Surface, EveryCommandHasItsBody) {
  const TempWorkspace ws;
  ws.write("a.txt", "hi");
  ScriptedModel model;
  model.reply({.repeat = true, .text = "Hello."});
  Driver driver(model.url());
  const auto place = [&](std::string_view text) {
    return base::replace_all(base::replace_all(text, "WS", ws.root().string()), "HOME",
                             std::getenv("HOME"));
  };

  ASSERT_EQ(std::size(COMMANDS), 34);
  for (const auto& [name, args, answer] : COMMANDS) {
    SCOPED_TRACE(name);
    const auto sound = json(place(args));
    if (!sound.empty()) {
      const auto first = base::parse_record_json(place(args))->items().begin().key();
      EXPECT_THAT(driver.command(name, Json::object()),
                  FailsWith(fmt::format("invalid args `{}` for command `{}`", first, name)));
    }
    const auto got = driver.command(name, sound);
    if (answer[0] == '!') {
      EXPECT_THAT(got, FailsWith(answer + 1));
    } else {
      EXPECT_THAT(got, Yields(json(place(answer))));
    }
  }
  EXPECT_TRUE(eventually([&] { return !driver.agent_events("done").empty(); }));
  EXPECT_EQ(ws.read("b.txt"), "h");
  EXPECT_TRUE(fs::is_directory(ws.root() / "new/folder"));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace velmar_desktop
