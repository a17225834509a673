/*
 * Calls each tool in the registry with wrong, missing and unusual input, and checks that the
 * answer is an ordinary one and not the catch-all failure text. The inputs come from the tool's
 * own schema: plausible() builds a value that fits it, and inputs_for() spoils copies of that
 * value key by key. The test runs each input against a spreadsheet and a Word document, and puts a
 * file back before a call whenever an earlier one has changed it.
 */
#include "base/text.h"
#include "documents/cache/doc_cache.h"
#include "documents/docx_writer/generate.h"
#include "runner/tool_list.h"
#include "support/matchers.h"
#include "support/python.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;

// The explicit length keeps the NUL byte, where a plain literal would end. The bytes FF C3 are not
// valid UTF-8, and UINT64_MAX does not fit a signed 64-bit integer.
const std::vector<Json> HOSTILE_VALUES = {nullptr,
                                          true,
                                          -1,
                                          0,
                                          1.5,
                                          1e308,
                                          UINT64_MAX,
                                          "",
                                          std::string("a\0b", 3),
                                          "\xFF\xC3",
                                          std::string(300'000, 'x'),
                                          json(R"([null, 1, "", [], {"type": []}])"),
                                          json(R"({"": {"a": null}})")};

/// A value of the right type, so that a call gets past its other keys.
Json plausible(std::string_view key, const Json& schema, const char* file) {
  const auto type = base::string_or(schema, "type");
  // Checked before the type, since arbitrary text would not be one of the choices.
  if (const auto choices = base::get_array(schema, "enum"); !choices.empty())
    return choices.front();
  // The key is passed down, so an array of strings called `file_paths` becomes a list with the
  // file's name in it.
  if (type == "array") return Json::array({plausible(key, base::member(schema, "items"), file)});
  if (type == "integer" || type == "number") return 1;
  if (type == "boolean") return true;
  if (type != "object") return base::contains_any(key, {"path", "file"}) ? file : "1";

  auto object = Json::object();
  for (const auto& [name, inner] : base::member(schema, "properties").items())
    object[name] = plausible(name, inner, file);
  return object;
}

/// The plausible input with one key missing or hostile, and with each choice of each key.
std::vector<Json> inputs_for(const Json& schema, const char* file) {
  const auto sound = plausible("", schema, file);
  // Two properties, one of them with three choices, give 13 + 2 * (1 + 13) + 3 = 44 inputs.
  std::vector<Json> inputs = HOSTILE_VALUES;
  for (const auto& [key, property] : base::member(schema, "properties").items()) {
    // emplace_back returns the new copy, so `sound` itself stays whole for the next input.
    inputs.emplace_back(sound).erase(key);
    for (const auto& value : HOSTILE_VALUES) inputs.emplace_back(sound)[key] = value;
    for (const auto& choice : base::get_array(property, "enum"))
      inputs.emplace_back(sound)[key] = choice;
  }
  return inputs;
}

TEST(EveryTool, AnswersWhateverItsInputHolds) {
  const TestClock clock;
  const TempWorkspace ws;
  ScriptedModel backend;
  RecordingApp app;
  const ToolContext context{.app_handle = &app,
                            .workspace = ws.root(),
                            .session_id = "s",
                            .conversation_id = "c",
                            .proxy_url = backend.url(),
                            .auth_token = "t",
                            .file_history = {.enabled = false},
                            .doc_cache = tools::doc_cache::new_doc_cache(),
                            .app_state = state::make_shared_state(backend.url() + "/api/chat"),
                            .sandboxed = true};
  const auto book = ws.outside() / "a.xlsx";
  ASSERT_EQ(python("import openpyxl, sys; b = openpyxl.Workbook(); b.active.append([1, 'a']); "
                   "b.save(sys.argv[1])",
                   {book}),
            "");
  const std::pair<const char*, std::string> files[] = {
      {"a.xlsx", *ws.read(book)},
      {"a.docx",
       *doc_create::generate_docx({{doc_create::DocBlock::Paragraph{"1"}}}, "default", {}, {})}};

  const auto& registry = agent::runner::tool_registry();
  for (const auto& definition : registry.definitions()) {
    const auto name = base::string_or(definition, "name");
    for (const auto& [file, bytes] : files) {
      for (const auto& input : inputs_for(definition["input_schema"], file)) {
        // A file that a call deleted differs from `bytes` as well, so it is written again too.
        if (ws.read(file) != bytes) ws.write(file, bytes);
        // Shortened, because one hostile value alone is 300,000 characters long.
        EXPECT_THAT(registry.execute(name, input, context).value().content,
                    testing::Not(testing::StartsWith("Tool failed unexpectedly")))
            << name << ' ' << base::shorten(base::dump(input), 300);
      }
    }
  }
}

}  // namespace
}  // namespace velmar_desktop::tools
