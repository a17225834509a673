#include <cstdlib>

#include "base/process.h"
#include "bench/support/measure.h"
#include "sandbox/sandbox.h"
#include "support/guarded_folders.h"
#include "support/temp_workspace.h"
#include "tools/code/shell.h"
#include "workspace/file_history.h"

namespace {

constexpr int RUNS = 31;
constexpr std::size_t SIZE = 10 << 20;
constexpr const char* REWRITE = "dd if=/dev/zero of=big.bin bs=1M count=10 status=none";

}  // namespace

/// A command that rewrites one large workspace file, confined over a layer of its own and committed
/// after a backup, beside the same command run as it is, and beside that command followed by the
/// backup and the durable write that the file tools make of such a change.
int main() {
  using namespace velmar_desktop::tools;
  const support::GuardedFolders folders;
  const support::TempWorkspace ws(folders.root());
  const auto big = ws.write("big.bin", std::string(SIZE, 'x'));
  const ToolContext context{.workspace = ws.root(), .sandboxed = true};
  const auto unconfined = [&] {
    base::run_process({.args = {"bash", "-c", REWRITE}, .working_dir = ws.root()}, {}).value();
  };

  const double bare = bench::median_ms(RUNS, unconfined);
  const double written = bench::median_ms(RUNS, [&] {
    unconfined();
    file_history::backup_file(big, ws.root(), {}, "edit").value();
    base::write_file_atomic(big, std::string(SIZE, 'y')).value();
  });
  const auto run_confined = [&] {
    const auto ran = shell::Shell().execute({{"command", REWRITE}}, context);
    if (ran.is_error) throw std::runtime_error(ran.content);
  };
  const double confined = bench::median_ms(RUNS, run_confined);
  // Commands with the network may hand one another their files, so the commit checks and puts in
  // place a copy of its own.
  ::setenv("VELMAR_SANDBOX_ALLOW_NETWORK", "1", 1);
  const double networked = bench::median_ms(RUNS, run_confined);
  ::unsetenv("VELMAR_SANDBOX_ALLOW_NETWORK");
  if (const auto& here = velmar_desktop::sandbox::containment(); !here || !here->overlay) {
    fmt::print(
        "The sandbox cannot lay an overlay over the workspace here: nothing is committed.\n");
  } else if (ws.read(big) != std::string(SIZE, '\0') ||
             file_history::read_manifest().value().back().reason != "shell_exec") {
    // A commit that did less would be faster.
    throw std::runtime_error("the confined command's change was not committed after a backup");
  }
  bench::report_ratio({"a confined command that rewrites a 10 MB file, backed up", confined},
                      {"the same command unconfined", bare}, 2);
  bench::report_ratio({"the same confined command with the network allowed", networked},
                      {"the same command unconfined", bare}, 2);
  bench::report_ratio({"the same confined command", confined},
                      {"the command unconfined, then a backup and a durable write", written}, 2);
}
