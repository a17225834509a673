#include "runner/tool_list.h"

#include "tools/documents/doc_edit.h"
#include "tools/numbers/calc.h"

namespace velmar_desktop::agent::runner {
namespace {

std::vector<std::unique_ptr<tools::Tool>> all_tools() {
  std::vector<std::unique_ptr<tools::Tool>> list;
  list.push_back(std::make_unique<tools::doc_edit::DocEdit>());
  list.push_back(std::make_unique<tools::calc::Calc>());
  return list;
}

}  // namespace

const tools::ToolRegistry& tool_registry() {
  static const tools::ToolRegistry registry(all_tools());
  return registry;
}

}  // namespace velmar_desktop::agent::runner
