/// What reading a small archive that inflates into one huge text costs at its peak, in each of the
/// ways that the application reads a document.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/files/peers.h"
#include "bench/support/measure.h"
#include "documents/docx/parser.h"
#include "documents/snapshot/docx_snapshot.h"
#include "documents/snapshot/xlsx_snapshot.h"
#include "documents/text/extract.h"
#include "documents/xlsx/parser.h"

using namespace velmar_desktop;
using namespace bench;

namespace {

/// A bound of a few hundred megabytes for any document.
constexpr double MAX_PEAK_MB = 300;

/// The most memory that `work` holds at once, run in a process of its own.
double peak_megabytes(const std::function<void()>& work) {
  const auto child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

void measure(std::string_view document, const fs::path& path,
             const std::function<void()>& read_by_reader,
             const std::function<void()>& read_for_snapshot) {
  const std::pair<std::string_view, std::function<void()>> ways[] = {
      {"the reader", read_by_reader},
      {"the search's plain text", [&] { (void)search::extract::extract_full_text(path); }},
      {"the snapshot", read_for_snapshot}};
  for (const auto& [way, read] : ways) {
    const auto name = fmt::format("{}, {}, peak memory", document, way);
    report_bound({name, peak_megabytes(read)}, MAX_PEAK_MB, "MB");
  }
}

}  // namespace

int main() {
  using namespace tools;
  const support::TempWorkspace ws;
  peer({"make_hostile", ws.root()});
  const auto document = ws.root() / "run.docx";
  measure(
      "a 1 MB docx whose one run inflates to 1 GiB", document,
      [&] { (void)docx::parser::parse_docx(document, {}); },
      [&] { (void)doc_subagent::snapshot::snapshot_docx(document); });
  const auto workbook = ws.root() / "string.xlsx";
  measure(
      "a 0.9 MB xlsx with one 900 MB shared string", workbook,
      [&] { (void)xlsx::parser::parse_xlsx(workbook, {}); },
      [&] { (void)doc_subagent::snapshot::snapshot_xlsx(workbook); });
  const auto many = ws.root() / "many.xlsx";
  measure(
      "a 0.4 MB xlsx with seven shared strings of 60 MiB in twelve cells", many,
      [&] { (void)xlsx::parser::parse_xlsx(many, {}); },
      [&] { (void)doc_subagent::snapshot::snapshot_xlsx(many); });
  const auto runs = ws.root() / "runs.docx";
  measure(
      "a 0.7 MB docx of twelve runs of 60 MiB", runs,
      [&] { (void)docx::parser::parse_docx(runs, {}); },
      [&] { (void)doc_subagent::snapshot::snapshot_docx(runs); });
  const auto styled = ws.root() / "styles.docx";
  measure(
      "a 0.5 MB docx whose styles inflate to 500 MiB", styled,
      [&] { (void)docx::parser::parse_docx(styled, {}); },
      [&] { (void)doc_subagent::snapshot::snapshot_docx(styled); });
}
