/*
 * Times one replacement in a long Word document beside python-docx loading and saving the same
 * file. The Python script must run first, because it also writes the document that the tool then
 * edits. The edits stay in that file from run to run, so each run looks for a different clause.
 */
#include "tools/documents/doc_edit.h"

#include <cstdlib>

#include "base/number.h"
#include "base/text.h"
#include "bench/support/measure.h"
#include "platform/memory.h"
#include "support/python.h"
#include "support/temp_workspace.h"

namespace {

constexpr int RUNS = 9;

/// Writes the document of as many paragraphs as its second argument says, and prints the median
/// time of loading and saving it as many times as its third says.
constexpr const char* PEER = R"(
import docx, statistics, sys, timeit
d = docx.Document()
end = d.add_paragraph('Signed')
for i in range(int(sys.argv[2])):
    end.insert_paragraph_before(f'Clause {i}: the supplier shall deliver {i * 37 % 991} units.')
d.save(sys.argv[1])
times = timeit.repeat(lambda: docx.Document(sys.argv[1]).save(sys.argv[1]), number=1, repeat=int(sys.argv[3]))
print(statistics.median(times) * 1000)
)";

}  // namespace

int main() {
  velmar_desktop::platform::keep_freed_memory();  // As the application's process does.
  const support::TempWorkspace ws;
  ::setenv("HOME", ws.outside().c_str(), 1);
  const int paragraphs = bench::sized(20'000, 2'000);
  const auto peer = base::parse_double(
      base::trim(support::python(PEER, {ws.root() / "long.docx", std::to_string(paragraphs),
                                        std::to_string(bench::runs(RUNS))})));

  // The search starts past the middle: with 20,000 paragraphs the first run replaces "Clause
  // 10001:" and the next "Clause 10002:". A number used twice would no longer be found. The colon
  // keeps a short number from matching the start of a longer one.
  int clause = paragraphs / 2;
  const double ours = bench::median_ms(RUNS, [&] {
    const Json operation = {{"type", "replace_text"},
                            {"find", fmt::format("Clause {}:", ++clause)},
                            {"replace", "Term:"}};
    const auto result = velmar_desktop::tools::doc_edit::DocEdit().execute(
        {{"file_path", "long.docx"}, {"operations", Json::array({operation})}},
        {.workspace = ws.root()});
    // An edit that failed early would otherwise count as a fast run.
    if (result.is_error) throw std::runtime_error(result.content);
  });
  bench::report_ratio({"one replacement in 20,000 paragraphs", ours},
                      {"python-docx load and save", peer.value()}, 1.0 / 3);
}
