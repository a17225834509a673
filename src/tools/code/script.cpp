#include "tools/code/script.h"

#include "base/log.h"
#include "base/process.h"
#include "base/regex.h"
#include "base/text.h"
#include "embedded/scripts/compile_check.py.h"
#include "embedded/scripts/file_history_prelude.py.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"
#include "workspace/layout.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools::python {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::python");

/// Far above what a person or a model writes, and far below what would take the core's memory: the
/// core holds a script whole, to stage the files that it names and to check it.
constexpr std::size_t MAX_SCRIPT_BYTES = 64 << 20;

Result<> check_size(const base::FileResult<std::string>& bytes, const fs::path& script) {
  if (bytes && bytes->size() > MAX_SCRIPT_BYTES) {
    return fail("Script too large: {} holds more than {} MB.", base::path_text(script),
                MAX_SCRIPT_BYTES >> 20);
  }
  return {};
}

/// An unreadable script, or one that is no text, has none.
Result<std::string> read_script(const fs::path& script) {
  auto bytes = base::read_file(script, MAX_SCRIPT_BYTES + 1);
  TRY(check_size(bytes, script));
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::string();
  return std::move(*bytes);
}

std::string session_name(const ToolContext& context) {
  return context.session_id ? workspace::session_prefix(*context.session_id) : "default";
}

/// Imports from `__future__` must lead the file. The lines behind them keep their numbers.
std::string with_prelude(std::string_view code) {
  static const base::Regex future(R"((?m)^from __future__ import *(?:\([^)]*\))?.*\n?)");
  std::string leading;
  const auto rest = future.replace_all(code, [&](const base::Match& match) {
    leading += fmt::format("{}\n", base::trim_end(match.text()));
    return std::string();
  });
  return fmt::format("{}{}\n{}", leading, embedded::scripts_file_history_prelude_py, rest);
}

Result<fs::path> write_inline_script(std::string_view text, const ToolContext& context) {
  const auto folder = workspace::tmp_dir(context.workspace);
  const auto path = folder / fmt::format(".velmar_tmp_script_{}.py", session_name(context));
  TRY(with_context(workspace::create_state_dir(context.workspace, folder),
                   "Failed to create .velmar/tmp"));
  TRY(with_context(workspace::write_state_file(context.workspace, path, text),
                   "Failed to write script"));
  return path;
}

Result<fs::path> locate_script(const Json& input, const ToolContext& context) {
  const auto code = base::get_string(input, "code");
  const auto file = base::get_string(input, "file");
  if (code && file) return std::unexpected("Provide either 'code' or 'file', not both.");
  if (code)
    return write_inline_script(
        context.file_history.enabled ? with_prelude(*code) : std::string(*code), context);
  if (!file) return std::unexpected("Missing parameter: provide 'code' or 'file'.");

  const auto path = context.workspace / *file;
  if (!base::path_exists(path)) return fail("Script not found: {}", *file);
  TRY(validate_path(*file, context.workspace));
  return path;
}

Result<> check_direct_save(std::string_view text) {
  const bool workbooks = base::contains_any(text, {"import openpyxl", "from openpyxl"});
  const bool documents = base::contains_any(text, {"import docx", "from docx"});
  if (!(workbooks || documents) || text.contains(".velmar/tmp/")) return {};
  return fail(
      "Do not use python_exec to modify {} files directly. Use document_edit or document_create "
      "instead -- they provide backup, verification, and audit trail.",
      workbooks ? "xlsx" : "docx");
}

/// The script's text comes on standard input, so no file that a command of the agent can write is
/// run or written, and the check runs confined as the readers of outside files do.
Result<base::ProcessOutput> compile(const fs::path& script, std::string text,
                                    std::stop_token stop) {
  auto command = TRY(sandbox::confined_to_reading(
      {.args = {resolve_python_binary(), "-I", "-S", "-c",
                std::string(embedded::scripts_compile_check_py), script.native()},
       .input = std::move(text)},
      std::nullopt));
  auto compiled = TRY(base::run_process(command, std::move(stop)));
  TRY(sandbox::fail_unless_confined(compiled));
  return compiled;
}

}  // namespace

fs::path sandbox_dir_of(const ToolContext& context) {
  // A name of dots alone would be another folder.
  const auto name = session_name(context);
  return workspace::tmp_dir(context.workspace) / "sandbox" /
         (base::trim_any(name, ".").empty() ? "default" : name);
}

Result<Script> prepare_script(const Json& input, const ToolContext& context) {
  Script script;
  script.path = TRY(locate_script(input, context));
  script.runnable = base::canonical_path(script.path).value_or(script.path);
  script.text = TRY(read_script(script.runnable));
  script.sandbox_dir = sandbox_dir_of(context);
  workspace::create_state_dir(context.workspace, script.sandbox_dir);

  script.pairs = create_sandbox_copies(context.workspace, script.sandbox_dir, script.text);
  if (script.pairs.empty()) return script;
  script.text = redirect_to_copies(std::move(script.text), script.pairs);
  const auto rewritten = TRY(write_inline_script(script.text, context));
  if (rewritten != script.path) script.module_dir = script.runnable.parent_path();
  script.runnable = base::canonical_path(rewritten).value_or(rewritten);
  return script;
}

Result<> check_script(const Script& script, const ToolContext& context) {
  TRY(check_direct_save(script.text));
  auto text = base::read_file(script.runnable, MAX_SCRIPT_BYTES + 1);
  TRY(check_size(text, script.runnable));
  if (!text) return fail("Python compilation failed:\n{}", text.error().message);
  const auto compiled = compile(script.runnable, std::move(*text), context.cancel_token);
  if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED);
  // Nothing that could not be confined runs, the script neither, which the call says as it is.
  if (!compiled && sandbox::is_not_run(compiled.error())) return std::unexpected(compiled.error());
  if (!compiled) LOG.warn("[python] py_compile check failed: {}", compiled.error());
  if (!compiled || compiled->succeeded()) return {};

  const auto report = base::to_valid_utf8(compiled->err);
  return fail("{}:\n{}",
              report.contains("Error") ? "Python syntax error (caught before execution)"
                                       : "Python compilation failed",
              base::trim(report));
}

}  // namespace velmar_desktop::tools::python
