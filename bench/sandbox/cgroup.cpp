// A confined `true` in a cgroup of its own, beside bwrap's and beside one in none, where commands
// get cgroups (version 2) of their own: where the session delegates one to the core, or where root
// makes them. Run in a guest of Debian 12's kernel by sandbox_cgroup_bench, since a machine with
// cgroup version 1 has none.

#include "sandbox/cgroup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "bench/support/measure.h"
#include "sandbox/sandbox.h"
#include "support/temp_workspace.h"

namespace {

using velmar_desktop::sandbox::commands_cgroup;

constexpr int RUNS = 151;

void run(const base::Command& command) {
  const auto ran = base::run_process(command, {}).value();
  if (!ran.succeeded()) throw std::runtime_error(ran.err);
}

/// Medians of `runs` timings of each of `works`, which take turns, so that a machine that slows
/// down or speeds up meanwhile weighs on them all alike.
std::vector<double> medians_ms(int runs, const std::vector<std::function<void()>>& works) {
  std::vector<std::vector<double>> timings(works.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t at = 0; at < works.size(); ++at) {
      const auto start = std::chrono::steady_clock::now();
      works[at]();
      timings[at].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  std::vector<double> medians;
  for (auto& each : timings) {
    std::ranges::sort(each);
    medians.push_back(each[each.size() / 2]);
  }
  return medians;
}

}  // namespace

int main() {
  if (commands_cgroup() == nullptr) {
    fmt::print(
        "no cgroup (version 2) for commands here: run it in tests/vm/run --delegate-cgroup\n");
    return 1;
  }
  const auto temporary = base::TempDir::create("velmar-bench").value();
  base::create_dirs(temporary.path() / "home");
  ::setenv("HOME", (temporary.path() / "home").c_str(), 1);
  const support::TempWorkspace ws(temporary.path());

  const auto medians = medians_ms(
      bench::runs(RUNS),
      {[&] {
         run({.args = {"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                       "true"}});
       },
       [&] {
         run(velmar_desktop::sandbox::confined(
             {.args = {"bash", "-c", "true"}, .working_dir = ws.root()}, ws.root(), false, nullptr,
             nullptr));
       },
       [&] {
         const auto ran =
             velmar_desktop::sandbox::run_sandboxed("true", ws.root(), false, {}).value();
         if (!ran.success) throw std::runtime_error(ran.output);
       }});
  const double wrapped = medians[0];
  const double alone = medians[1];
  const double bounded = medians[2];
  bench::report_ratio({"a confined `true` in a cgroup of its own", bounded},
                      {"bwrap --unshare-all --die-with-parent --ro-bind / / true", wrapped}, 1.0);
  bench::report_ratio({"a confined `true` in a cgroup of its own", bounded},
                      {"a confined `true` in none", alone}, 1.02);
}
