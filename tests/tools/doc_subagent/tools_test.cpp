#include <gmock/gmock.h>

#include "support/guarded_folders.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"
#include "tools/doc_subagent/create/document_create.h"
#include "tools/doc_subagent/edit/document_edit.h"

namespace {

using namespace velmar_desktop::tools;
using namespace testing;

struct DocumentTools : Test {
  template <class Tool>
  std::string run(const std::string& file, const std::vector<std::string>& scripts) {
    for (const auto& script : scripts) model.reply({.text = script});
    const Json input = {{"file_path", file}, {"task", "t"}, {"include_content", true}};
    return Tool().execute(input, context).content;
  }
  std::string create(const std::string& file, const std::vector<std::string>& scripts) {
    return run<document_create::DocumentCreate>(file, scripts);
  }
  std::string edit(const std::string& file, const std::vector<std::string>& scripts) {
    return run<document_edit::DocumentEdit>(file, scripts);
  }

  support::GuardedFolders folders;
  support::TempWorkspace ws{folders.root()};
  support::ScriptedModel model;
  ToolContext context{.workspace = ws.root(), .proxy_url = model.url(), .auth_token = "t"};
};

TEST_F(DocumentTools, AWorkbookIsFilledInStepsAndEditedAfterEscalation) {
  model.reply({.text = R"(ws = wb.active
ws['A1'] = '10×20'
wb.defined_names['X'] = openpyxl.workbook.defined_name.DefinedName('X', attr_text='Sheet!$A$1'))"});
  model.reply({.text = "ws = wb.active\nws['A2'] = 2\nws['A3'] = '=A2×3'\nfor x in y:\n  f(",
               .stop_reason = "max_tokens"});
  EXPECT_THAT(create("it's.xlsm", {"wb.active['A4'] = find_named_range(wb, 'X')[1]"}),
              AllOf(HasSubstr("1/1 sheets filled"), HasSubstr("A1: 10×20"), HasSubstr("=A2*3 [=6]"),
                    HasSubstr("A4: $A$1")));
  EXPECT_THAT(edit("it's.xlsm", {"No.", "wb['x']", "wb.active['A2'] = 5\n1/0"}),
              AllOf(HasSubstr("(escalated)"), HasSubstr("[=15]"),
                    HasSubstr("Script stopped early: ZeroDivisionError")));
}

TEST_F(DocumentTools, ADocumentIsMadeInOneStepAndSurvivesWhatFails) {
  EXPECT_THAT(create("a.docx", {"No.", "doc.add(", "doc.add_paragraph('One two')"}),
              HasSubstr("1 paragraphs (1 non-empty), ~2 words"));
  const auto bytes = ws.read("a.docx");
  const auto overwrite = fmt::format("# doc.\nopen('{}/a.docx', 'w')", ws.root().native());
  EXPECT_THAT(edit("a.docx", {"doc.paragraphs", "doc.x(", overwrite}),
              HasSubstr("All 3 attempts failed. Last error: Python execution failed:\nPermission"));
  EXPECT_EQ(ws.read("a.docx"), bytes);
  EXPECT_THAT(edit("a.docx", {"doc.add_paragraph('Three')"}), HasSubstr("[1] [Normal] Three"));

  context.read_only = true;
  EXPECT_THAT(edit("a.docx", {}), StartsWith("Read-only mode"));
  EXPECT_THAT(create("b.docx", {}), StartsWith("Read-only mode"));
}

}  // namespace
