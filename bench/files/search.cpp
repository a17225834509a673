/// A search without hits through many text files, beside ripgrep on one thread.

#include "base/process.h"
#include "bench/support/measure.h"
#include "support/temp_workspace.h"
#include "tools/files/file_grep.h"
#include "tools/files/file_search.h"

using namespace velmar_desktop::tools;
using namespace bench;

namespace {

constexpr int RUNS = 7;
constexpr std::size_t FILE_BYTES = 20'000;
// No generated line holds this word, so a search cannot stop early at a hit.
constexpr const char* ABSENT_WORD = "indemnification";

// Each folder takes a hundred files, so file 250 becomes folder2/250.txt. A file ends with the
// line that brings it to FILE_BYTES or beyond.
void fill(const support::TempWorkspace& ws, int files) {
  for (int file = 0; file < files; ++file) {
    std::string text;
    for (int line = 0; text.size() < FILE_BYTES; ++line) {
      text += fmt::format("Invoice {} of order {} is due within thirty days of delivery.\n", line,
                          file);
    }
    ws.write(fmt::format("folder{}/{}.txt", file / 100, file), text);
  }
}

template <class T>
double time_tool(const support::TempWorkspace& ws, int runs = RUNS) {
  // The word goes in under both names, so that one input serves both tools.
  const Json input{{"pattern", ABSENT_WORD}, {"query", ABSENT_WORD}};
  // Each run makes a new tool, so a cache helps later runs only if it lives outside the object.
  return median_ms(runs, [&] { T().execute(input, {.workspace = ws.root()}); });
}

}  // namespace

int main() {
  using file_grep::FileGrep;
  using file_search::FileSearch;
  const support::TempWorkspace large;
  const support::TempWorkspace small;
  fill(large, sized(5000, 200));
  fill(small, sized(500, 20));

  const base::Command rg{.args = {"rg", "-j1", "-i", ABSENT_WORD, large.root()}};
  // ripgrep exits with 1 when it finds nothing, so its exit status is not tested here.
  const Figure peer{"rg -j1", median_ms(RUNS, [&] { base::run_process(rg, {}).value(); })};
  const Figure grep{"file_grep, 5,000 files", time_tool<FileGrep>(large)};
  report_ratio(grep, peer, 2);
  report_ratio(grep, {"500 files", time_tool<FileGrep>(small)}, 12);
  // This is a single run and the first search of the large folder. The figure below depends on the
  // cache that it leaves.
  report_ratio({"file_search, filling its cache", time_tool<FileSearch>(large, 1)}, peer, 2);
  const Figure search{"file_search, 5,000 files", time_tool<FileSearch>(large)};
  report_ratio(search, peer, 2);
  report_ratio(search, {"500 files", time_tool<FileSearch>(small)}, 12);
}
