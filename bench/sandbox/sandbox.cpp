#include "sandbox/sandbox.h"

#include "bench/support/measure.h"
#include "support/guarded_folders.h"
#include "support/temp_workspace.h"

int main() {
  constexpr int RUNS = 301;
  const support::GuardedFolders folders;
  const support::TempWorkspace ws(folders.root());
  const auto run = [](const base::Command& command) {
    const auto ran = base::run_process(command, {}).value();
    if (!ran.succeeded()) throw std::runtime_error(ran.err);
  };

  const double bare = bench::median_ms(RUNS, [&] { run({.args = {"bash", "-c", "true"}}); });
  const double wrapped = bench::median_ms(RUNS, [&] {
    run({.args = {"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"}});
  });
  const double confined = bench::median_ms(RUNS, [&] {
    const auto ran = velmar_desktop::sandbox::run_sandboxed("true", ws.root(), false, {}).value();
    if (!ran.success) throw std::runtime_error(ran.output);
  });
  bench::report_ratio({"a confined `true`", confined},
                      {"bwrap --unshare-all --die-with-parent --ro-bind / / true", wrapped}, 1.0);
  bench::report_ratio({"a confined `true`", confined}, {"bash -c true", bare}, 2);
}
