#include "sandbox/sandbox.h"

#include "bench/support/measure.h"
#include "support/guarded_folders.h"
#include "support/temp_workspace.h"

int main() {
  constexpr int RUNS = 301;
  const support::GuardedFolders folders;
  const support::TempWorkspace ws(folders.root());

  const double bare = bench::median_ms(
      RUNS, [] { base::run_process({.args = {"bash", "-c", "true"}}, {}).value(); });
  const double confined = bench::median_ms(RUNS, [&] {
    const auto ran = velmar_desktop::sandbox::run_sandboxed("true", ws.root(), false, {}).value();
    if (!ran.success) throw std::runtime_error(ran.output);
  });
  bench::report_ratio({"a confined `true`", confined}, {"bash -c true", bare}, 2);
}
