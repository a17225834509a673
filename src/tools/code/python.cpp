/*
 * Runs a Python script for the agent and turns its output, exit code and file changes into the
 * tool's answer. A call takes a lock, prepares and checks the script, and records the state of the
 * sandbox folder before the script can touch it. The script then runs confined or directly, and
 * both ways yield the same outcome, so all later steps are shared. Only a script that exits with 0
 * goes on to the warnings and to the commit of the sandbox folder, which needs that earlier
 * record.
 */
#include "tools/code/python.h"

#include <csignal>
#include <ranges>
#include <set>

#include <fcntl.h>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "embedded/tools/python_exec.json.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"
#include "tools/code/backup_requests.h"
#include "tools/code/confined_command.h"
#include "tools/code/script.h"
#include "workspace/layout.h"
#include "workspace/read_only.h"

namespace velmar_desktop::tools::python {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::python");

constexpr std::size_t SHOWN_LINES = 50;
constexpr std::size_t SHOWN_BYTES = 2000;
constexpr std::size_t ERROR_LINES = 10;
constexpr std::size_t WARNING_BYTES = 500;
constexpr std::size_t LOGGED_BYTES = 1000;

/// The sandbox joins the streams, so after a confined run both texts are the same.
struct Outcome {
  std::string out;
  std::string err;
  // Zero or more is an exit status; below zero it is read as a negated signal number, so -11 is
  // told as SIGSEGV.
  int exit_code;
  /// What became of the script's changes to the workspace, when it ran confined.
  ConfinedRun changes;
};

std::vector<std::pair<std::string, std::string>> variables_for(const Script& script,
                                                               const ToolContext& context) {
  // The script's own module folder goes first, so its modules win over installed packages of the
  // same name. Without one, no colon is left in front, since Python would take the empty entry as
  // the current folder.
  return {{"PYTHONPATH",
           (script.module_dir ? script.module_dir->native() + ':' : "") + package_search_path()},
          {"VELMAR_FILE_HISTORY_ENABLED", context.file_history.enabled ? "1" : "0"},
          {"VELMAR_WORKSPACE", context.workspace}};
}

std::string shell_quoted(std::string_view text) {
  // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  return fmt::format("'{}'", base::replace_all(text, "'", R"('\'')"));
}

Result<Outcome> run_confined(const Script& script, const ToolContext& context) {
  // One simple command, so that bash becomes Python and a signal reaches us as one.
  std::string line;
  // Only the values are quoted: the shell would not take a quoted name as an assignment, but as
  // the command to run.
  for (const auto& [name, value] : variables_for(script, context))
    line += fmt::format("{}={} ", name, shell_quoted(value));
  line += shell_quoted(resolve_python_binary()) + ' ' + shell_quoted(script.runnable.native());
  // The last argument lets the script itself ask for backups where it writes the workspace
  // directly. A stopped or timed-out run comes back as an error and leaves here, so an outcome
  // exists only for a script that ended by itself.
  auto ran = TRY(run_with_backups(line, context, "python_exec", "script", true));
  auto output = ran.output.output;
  const int exit_code = ran.output.exit_code;
  // Braced values are evaluated left to right, so the first field copies the text before the
  // second moves it away.
  return Outcome{output, std::move(output), exit_code, std::move(ran)};
}

Result<Outcome> run_directly(const Script& script, const ToolContext& context) {
  base::Command command{.args = {resolve_python_binary(), script.runnable}};
  for (const auto& [name, value] : variables_for(script, context)) command.env[name] = value;
  // Declared outside the branch because the command keeps a pointer to its end of the socket, and
  // its destructor stops the serving: it must outlive the run.
  std::optional<BackupRequests> requests;
  if (asks_for_backups(context)) {
    requests.emplace(TRY(BackupRequests::open(context, "python_exec")));
    command.passed_file = &requests->script_end();
    command.env[REQUESTS_VARIABLE] = std::to_string(base::PASSED_FILE);
  }
  const auto ran = TRY(sandbox::run_unsandboxed(command, context.cancel_token));
  // A missing exit code becomes -1, which counts as a failure. The changes stay empty, so their
  // notes add nothing to the answer.
  return Outcome{
      base::to_valid_utf8(ran.out), base::to_valid_utf8(ran.err), ran.exit_code().value_or(-1), {}};
}

void log_outcome(const Script& script, const Outcome& outcome) {
  LOG.info("[python] script={} lines, exit={}, stdout={} chars, stderr={} chars",
           base::lines(script.text).size(), outcome.exit_code, outcome.out.size(),
           outcome.err.size());
  // After a confined run this is the joined output, so what the script printed normally is logged
  // here too.
  if (!outcome.err.empty())
    LOG.info("[python] stderr: {}", base::cut_bytes(outcome.err, LOGGED_BYTES));
}

void keep_output(const Script& script, const char* extension, std::string_view text,
                 const ToolContext& context) {
  // Only the last extension is replaced, so run.py gives run.py.stdout beside the script.
  const auto path = fs::path(script.path).replace_extension(extension);
  if (text.empty() || (context.read_only && !check_read_only_write(path, context.workspace)))
    return;
  workspace::write_state_file(context.workspace, path, text);
}

std::string extract_traceback(std::string_view errors) {
  // Chained exceptions print several tracebacks; the last is the one that ended the script, and
  // everything after it is kept as well.
  const auto start = errors.rfind("Traceback (most recent call last):");
  if (start != errors.npos) return std::string(errors.substr(start));
  const auto lines = base::lines(errors);
  return base::join(lines | std::views::drop(base::saturating_sub(lines.size(), ERROR_LINES)),
                    "\n");
}

std::string failure_text(const Script& script, const Outcome& outcome, const fs::path& workspace) {
  const auto name = base::path_text(base::is_within(script.path, workspace)
                                        ? script.path.lexically_relative(workspace)
                                        : script.path);
  const auto details =
      fmt::format("{}\n\nScript: {} -- use file_read to inspect, file_edit to fix.",
                  extract_traceback(outcome.err), name);
  if (outcome.exit_code >= 0)
    return fmt::format("ERROR (exit {}) in {}:\n{}", outcome.exit_code, name, details);

  const int signal = -outcome.exit_code;
  const auto* signal_name = signal == SIGSEGV   ? "SIGSEGV"
                            : signal == SIGKILL ? "SIGKILL"
                            : signal == SIGABRT ? "SIGABRT"
                                                : "signal";
  auto text = fmt::format("Python crashed with {} (signal {}) in {}\n{}", signal_name, signal, name,
                          details);
  if (signal == SIGABRT) {
    text +=
        "\n\n[CRASH DIAGNOSTIC] SIGABRT -- likely lxml C extension crash. Do NOT use python-docx "
        "or import lxml. For DOCX: use file_read() or zipfile + xml.etree. For HTML parsing: use "
        "BeautifulSoup with 'html.parser', not 'lxml'.";
  }
  return text;
}

std::string success_text(std::string_view output) {
  const auto lines = base::lines(output);
  auto text = fmt::format("OK. Script completed (exit 0). {} lines output.", lines.size());
  if (lines.empty()) return text;
  // The limit on lines applies first and the one on bytes to what remains, so a few very long
  // lines are shortened too.
  text += lines.size() <= SHOWN_LINES
              ? "\nOutput:\n"
              : fmt::format("\nOutput (first {} of {} lines):\n", SHOWN_LINES, lines.size());
  return text + base::shorten(base::join(lines | std::views::take(SHOWN_LINES), "\n"), SHOWN_BYTES);
}

/// `told` names the files whose findings the commit of the run's changes told already.
std::string warnings_text(const Script& script, const fs::path& workspace,
                          const std::set<std::string>& told) {
  auto warnings = scan_workspace(workspace, WARNING_BYTES, {}, told);
  // A plain search of the script's text, so a mention in a comment or a string raises the warning
  // as well.
  if (base::contains_any(script.text, {"Workbook()", "openpyxl.Workbook"})) {
    warnings +=
        "WARNING: Workbook() used -- overwrites existing files. Use document_edit instead.\n";
  }
  // The scan had the same limit, but the line added after it can exceed that, so the whole is cut
  // again.
  return warnings.empty() ? ""
                          : fmt::format("\n{}", base::trim(base::shorten(warnings, WARNING_BYTES)));
}

/// Sub-agents have no session of their own, and would run each other's inline script.
Result<base::FileLock> take_turn(const ToolContext& context) {
  // The suffix is added to the folder's own path, so the lock lies beside the sandbox folder, not
  // in it.
  const auto folder = sandbox_dir_of(context);
  // Commands write `.velmar/`: the lock is made through no link that one may have planted.
  const auto slot = TRY(workspace::scratch_slot(context.workspace, folder.native() + ".lock"));
  return base::FileLock::acquire(TRY(slot.open_existing(O_RDWR | O_CREAT)), context.cancel_token);
}

}  // namespace

Json Python::definition() const {
  return load_definition(embedded::tools_python_exec_json);
}

ToolResult Python::execute(const Json& input, const ToolContext& context) const {
  // Where no lock file can be made, no inline script can be either.
  const auto turn = take_turn(context);
  // A failed lock is otherwise ignored, so a cancellation during the wait must be caught here,
  // before anything is prepared.
  if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED);
  const auto script = TRY(prepare_script(input, context));
  TRY(check_script(script, context));

  const auto before = state_of(script.sandbox_dir);
  const auto outcome = TRY(as_executed(context.sandboxed ? run_confined(script, context)
                                                         : run_directly(script, context)));
  if (context.debug) log_outcome(script, outcome);
  keep_output(script, "py.stdout", outcome.out, context);
  keep_output(script, "py.stderr", outcome.err, context);
  const auto& changes = outcome.changes;
  // Returns before the sandbox folder is committed. Changes to the workspace were handled within
  // the run whatever the exit code, so their notes still belong in the answer.
  if (outcome.exit_code != 0)
    return ToolResult::failure(failure_text(script, outcome, context.workspace) + changes.notes());

  std::set<std::string> told;
  for (const auto& [path, finding] : changes.findings) told.insert(path);
  auto text = success_text(outcome.out) + warnings_text(script, context.workspace, told);
  const auto commit = verify_and_commit_sandbox(script.sandbox_dir, before, script.pairs, context,
                                                changes.backed_up);
  // The run's other changes were committed already, and what became of them is still news.
  if (!commit && commit.error() == CANCELLED) return std::unexpected(CANCELLED);
  if (!commit) return ToolResult::failure(commit.error() + changes.notes());
  if (!commit->saved.empty())
    text += "\nFiles verified and saved: " + base::join(commit->saved, ", ");
  for (const auto& failure : commit->failures) text += '\n' + failure;
  // The flag is set when either list of failures has an entry, even though the script exited with
  // 0.
  return {std::move(text) + changes.notes(),
          !commit->failures.empty() || !changes.failures.empty()};
}

}  // namespace velmar_desktop::tools::python
