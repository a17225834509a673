/*
 * Times a confined `true` against a bubblewrap call and against plain bash, and prints a ratio for
 * each. Every round runs the three once, and the medians are taken over all the rounds at the end.
 * A command that fails throws, so no figure comes from one that did not run to success.
 */
#include "sandbox/sandbox.h"

#include <algorithm>
#include <vector>

#include "bench/support/measure.h"
#include "support/guarded_folders.h"
#include "support/temp_workspace.h"

namespace {

// Sorts its own copy, so the caller's order stays. The list must not be empty; with an even count
// this is the upper of the two middle values.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main() {
  constexpr int RUNS = 301;
  const support::GuardedFolders folders;
  const support::TempWorkspace ws(folders.root());
  const auto run = [](const base::Command& command) {
    const auto ran = base::run_process(command, {}).value();
    if (!ran.succeeded()) throw std::runtime_error(ran.err);
  };

  // Taken in turns, so that a change of the machine's load meanwhile weighs on all three alike.
  std::vector<double> bare;
  std::vector<double> wrapped;
  std::vector<double> confined;
  for (int i = 0; i < bench::runs(RUNS); ++i) {
    // With one run, median_ms returns that single timing, which keeps the turns interleaved and
    // leaves the median to the end.
    bare.push_back(bench::median_ms(1, [&] { run({.args = {"bash", "-c", "true"}}); }));
    wrapped.push_back(bench::median_ms(1, [&] {
      run({.args = {"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"}});
    }));
    confined.push_back(bench::median_ms(1, [&] {
      const auto ran = velmar_desktop::sandbox::run_sandboxed("true", ws.root(), false, {}).value();
      if (!ran.success) throw std::runtime_error(ran.output);
    }));
  }
  bench::report_ratio({"a confined `true`", median(confined)},
                      {"bwrap --unshare-all --die-with-parent --ro-bind / / true", median(wrapped)},
                      1.0);
  bench::report_ratio({"a confined `true`", median(confined)}, {"bash -c true", median(bare)}, 2);
}
