/*
 * Writes the wrapper and the model's code into the operation's folder, compiles the code as a
 * check, then runs the wrapper and reads its output into a PythonExecResult. Both Python processes
 * go through run_python, which confines them and notes on the operation if that could not be done.
 * A script that fails is still a value, with text that can be shown to the model; an error means
 * that the run was stopped, could not take place or left an unacceptable file.
 */
#include "tools/doc_subagent/python_runner.h"

#include "base/log.h"
#include "base/scope.h"
#include "base/text.h"
#include "embedded/scripts/subagent_wrapper.py.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"
#include "tools/doc_subagent/errors.h"
#include "tools/doc_subagent/script.h"
#include "workspace/layout.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools::doc_subagent {
namespace {

using Ending = base::ProcessOutput::Ending;

constexpr base::Logger LOG("velmar_desktop::tools::doc_subagent::sandbox");

constexpr std::size_t MAX_OUTPUT_BYTES = 32 << 20;
/// Any other code is the sandbox's, and the run itself reports that better.
constexpr int DOES_NOT_COMPILE = 1;
// Starts a line of standard output whose remainder is a JSON array of objects with "type" and
// "error".
constexpr std::string_view REPORT_MARKER = "__VELMAR_ERRORS__:";

/// For a Python literal between single quotes.
std::string escaped(std::string text) {
  // The backslash has to come first. For "it's" this gives "it\'s"; if backslashes were doubled
  // last, the new one would become two and the quote would end the literal.
  for (const auto& [from, to] :
       {std::pair{"\\", "\\\\"}, {"'", "\\'"}, {"\n", "\\n"}, {"\r", "\\r"}})
    text = base::replace_all(text, from, to);
  return text;
}

// Fractions are dropped, so a limit of 1.5 seconds is reported as 1.
std::int64_t whole_seconds(base::Duration limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

std::string wrapper_text(const Operation& operation, ScriptMode mode) {
  return base::fill_template(embedded::scripts_subagent_wrapper_py,
                             {{"path", escaped(base::path_text(operation.file))},
                              {"format", name_of(operation.format)},
                              {"operation", name_of(mode)}});
}

Result<base::ProcessOutput> run_python(const Operation& operation, std::vector<std::string> args,
                                       base::Duration limit) {
  args.insert(args.begin(), python::resolve_python_binary());
  auto ran = sandbox::run_confined({.args = std::move(args),
                                    .working_dir = operation.folder(),
                                    .env = {{"PYTHONPATH", python::package_search_path()}},
                                    .timeout = limit,
                                    .max_output_bytes = MAX_OUTPUT_BYTES},
                                   operation.context.workspace, /*read_only=*/true,
                                   operation.context.cancel_token);
  // `unconfined` is mutable so that it can be set on a const operation. From then on
  // check_not_cancelled fails with this reason, which is how the callers learn of it.
  if (!ran && sandbox::is_not_run(ran.error())) operation.unconfined = ran.error();
  return ran;
}

std::optional<std::string> syntax_error(const Operation& operation, const fs::path& script) {
  const auto limit = operation.limits.check;
  const auto check = run_python(operation, {"-m", "py_compile", script}, limit);
  // Not lost when the sandbox could not confine the check: run_python has recorded that, and the
  // caller's check_not_cancelled ends the operation before the real run.
  if (!check) return std::nullopt;
  if (check->ending == Ending::TimedOut)
    LOG.warn("[sandbox] py_compile pre-check timed out after {}s", whole_seconds(limit));
  // Only a clear verdict on the code holds the script back. After any other exit code the real run
  // goes ahead and reports for itself.
  if (check->exit_code() != DOES_NOT_COMPILE) return std::nullopt;
  return fmt::format("SyntaxError (pre-check):\n{}", base::trim(base::to_valid_utf8(check->err)));
}

PythonExecResult result_of(const base::ProcessOutput& process, base::Duration limit) {
  // The time limit hides everything else: output and reports of a run that was cut off are not
  // read, and `success` keeps its default of false.
  if (process.ending == Ending::TimedOut) {
    return {
        fmt::format("Script timed out after {} seconds. Simplify the script or reduce data size.",
                    whole_seconds(limit))};
  }
  PythonExecResult result{.standard_error = base::to_valid_utf8(process.err),
                          .success = process.succeeded()};
  for (const auto line : base::lines(process.out)) {
    const auto text = base::strip_prefix(line, REPORT_MARKER);
    if (!text) continue;
    // A report that does not parse becomes a null value here instead of failing the run.
    const auto report = base::parse_json(*text).value_or(Json());
    for (const auto& entry : base::as_array(report)) {
      const auto type = base::string_or(entry, "type", "Error");
      // The exit code alone does not show a failed save. Other types leave `success` as it was, so
      // a result can be successful and still list errors: {"type": "ValueError", "error": "bad"}
      // only adds "ValueError: bad".
      if (type == "SaveError") result.success = false;
      result.non_fatal_errors.push_back(type + ": " + base::string_or(entry, "error", "unknown"));
    }
  }
  if (const auto& raised = result.non_fatal_errors; !raised.empty()) {
    LOG.warn("[sandbox] Script completed with {} non-fatal error(s): {}", raised.size(),
             base::join(raised, "; "));
  }
  return result;
}

/// In the operation's own folder, which the script may have swapped for a link.
Result<> write_script(const fs::path& workspace, const fs::path& file, std::string_view text) {
  TRY(TRY(workspace::scratch_slot(workspace, file)).write(text, {.durable = false}));
  return {};
}

}  // namespace

std::string PythonExecResult::feedback() const {
  // Reported errors take precedence over standard error. Syntax errors and timeouts have none, so
  // their text goes through the parser.
  return non_fatal_errors.empty() ? errors::parse_python_error(standard_error)
                                  : base::join(non_fatal_errors, "; ");
}

Result<PythonExecResult> run_python_in_sandbox(const Operation& operation, std::string_view script,
                                               ScriptMode mode) {
  const auto& root = operation.context.workspace;
  const auto wrapper = operation.folder() / "_subagent_wrapper.py";
  const auto code = operation.folder() / "_subagent_code.py";
  // Set up before the first write, so that each early return below removes the scripts too. A file
  // whose slot cannot be had is skipped.
  const base::OnExit remove_scripts([&] {
    for (const auto& file : {wrapper, code}) {
      if (const auto slot = workspace::scratch_slot(root, file)) slot->remove();
    }
  });
  TRY(with_context(workspace::create_state_dir(root, operation.folder()),
                   "Failed to create sandbox dir"));
  TRY(with_context(write_script(root, wrapper, wrapper_text(operation, mode)),
                   "Failed to write wrapper script"));
  // The corrected text is what gets checked and run, so line numbers in Python's messages refer to
  // it and not to `script` as passed in.
  TRY(with_context(write_script(root, code, auto_fix_code(script)), "Failed to write user code"));

  if (auto error = syntax_error(operation, code)) return PythonExecResult{std::move(*error)};
  TRY(operation.check_not_cancelled());
  auto ran = run_python(operation, {wrapper}, operation.limits.run);
  // Comes before `ran` is unwrapped, so that a run that was cancelled or could not be confined is
  // reported as such, without the "Failed to execute Python" prefix.
  TRY(operation.check_not_cancelled());
  const auto process = TRY(with_context(std::move(ran), "Failed to execute Python"));
  // Has to wait until the process has ended, as the script can replace the file until then. It
  // also comes before the result, so a link out of the workspace fails the call even if the script
  // succeeded.
  TRY(real_file_inside(operation.file, root));
  return result_of(process, operation.limits.run);
}

std::unexpected<std::string> execution_failure(std::string_view feedback) {
  return fail("{}\n{}", EXECUTION_FAILED, feedback);
}

std::string stopped_early_note(const std::vector<std::string>& errors) {
  // The leading line break lets the note be appended directly to a summary; errors "A: x" and "B:
  // y" read "Script stopped early: A: x; B: y".
  return errors.empty() ? "" : "\nScript stopped early: " + base::join(errors, "; ");
}

}  // namespace velmar_desktop::tools::doc_subagent
