/// The window's launch time, and what a large file costs the core. figures.mjs takes the figures.

#include "base/json.h"
#include "base/process.h"
#include "bench/support/measure.h"
#include "platform/locations.h"
#include "support/temp_workspace.h"

// The script gets the build folder, the parent of the program's own, through its environment and
// answers with one JSON object of numbers.
int main() {
  const auto output = base::run_process(
      {.args = {"node", support::source_dir() / "bench/desktop/figures.mjs"},
       .env = {{"VELMAR_BUILD_DIR", velmar_desktop::platform::program_dir().parent_path()}}},
      {});
  // A script that could not be started leaves its reason in the result's error, one that ran and
  // failed on its own error stream.
  if (!output || !output->succeeded()) {
    fmt::print(stderr, "{}\n", output ? output->err : output.error());
    return 1;
  }
  const auto figures = base::parse_json(output->out).value();
  // A missing key stops the bench here, before a ratio is made from it.
  const auto figure = [&](const char* key) { return base::get_double(figures, key).value(); };
  bench::report_ratio({"launch to the first command", figure("launchMs")},
                      {"a bare window", figure("bareMs")}, 1.5);
  bench::report_ratio({"the core's growth in read_file_bytes", figure("growthMb")},
                      {"the file", figure("fileMb")}, 8, "MB");
}
