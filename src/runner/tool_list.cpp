#include "runner/tool_list.h"

#include "runner/subagent/spawn.h"
#include "runner/subagent/status.h"
#include "tools/code/install_package.h"
#include "tools/code/python.h"
#include "tools/code/shell.h"
#include "tools/doc_subagent/create/document_create.h"
#include "tools/doc_subagent/edit/document_edit.h"
#include "tools/documents/doc_diff.h"
#include "tools/documents/doc_edit.h"
#include "tools/documents/doc_extract.h"
#include "tools/files/file_delete.h"
#include "tools/files/file_list.h"
#include "tools/files/file_read.h"
#include "tools/files/file_search.h"
#include "tools/files/file_write.h"
#include "tools/files/render_html.h"
#include "tools/files/show_file.h"
#include "tools/memory/memory.h"
#include "tools/memory/request_context.h"
#include "tools/memory/todo.h"
#include "tools/numbers/calc.h"
#include "tools/numbers/xlsx_analyze.h"
#include "tools/search/workspace_search.h"
#include "tools/web/browser.h"
#include "tools/web/web_extract.h"
#include "tools/web/web_search.h"

namespace velmar_desktop::agent::runner {
namespace {

std::vector<std::unique_ptr<tools::Tool>> all_tools() {
  std::vector<std::unique_ptr<tools::Tool>> list;
  list.push_back(std::make_unique<tools::file_read::FileRead>());
  list.push_back(std::make_unique<tools::file_write::FileWrite>());
  list.push_back(std::make_unique<tools::file_delete::FileDelete>());
  list.push_back(std::make_unique<tools::file_list::FileList>());
  list.push_back(std::make_unique<tools::workspace_search::WorkspaceSearch>());
  list.push_back(std::make_unique<tools::file_search::FileSearch>());
  list.push_back(std::make_unique<tools::web_search::WebSearch>());
  list.push_back(std::make_unique<tools::web_extract::WebExtract>());
  list.push_back(std::make_unique<tools::doc_diff::DocDiff>());
  list.push_back(std::make_unique<tools::xlsx_analyze::XlsxAnalyze>());
  list.push_back(std::make_unique<tools::doc_extract::DocExtract>());
  list.push_back(std::make_unique<tools::doc_edit::DocEdit>());
  list.push_back(std::make_unique<tools::document_edit::DocumentEdit>());
  list.push_back(std::make_unique<tools::document_create::DocumentCreate>());
  list.push_back(std::make_unique<tools::calc::Calc>());
  list.push_back(std::make_unique<tools::shell::Shell>());
  list.push_back(std::make_unique<tools::python::Python>());
  list.push_back(std::make_unique<tools::install_package::InstallPackage>());
  list.push_back(std::make_unique<tools::memory::Memory>());
  list.push_back(std::make_unique<tools::show_file::ShowFile>());
  list.push_back(std::make_unique<tools::request_context::RequestContext>());
  list.push_back(std::make_unique<tools::subagent::SpawnSubagent>());
  list.push_back(std::make_unique<tools::subagent::CheckSubagent>());
  list.push_back(std::make_unique<tools::browser::Browser>());
  list.push_back(std::make_unique<tools::render_html::RenderHtml>());
  list.push_back(std::make_unique<tools::todo::TodoUpdate>());
  return list;
}

}  // namespace

const tools::ToolRegistry& tool_registry() {
  static const tools::ToolRegistry registry(all_tools());
  return registry;
}

}  // namespace velmar_desktop::agent::runner
