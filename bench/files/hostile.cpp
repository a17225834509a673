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

/// Each way that the application reads a document: its reader, the search's plain text and the
/// snapshot that the document sub-agent takes.
void measure(std::string_view document, const fs::path& path) {
  const bool is_workbook = path.extension() == ".xlsx";
  const auto read_by_reader = [&] {
    if (is_workbook) {
      (void)tools::xlsx::parser::parse_xlsx(path, {});
    } else {
      (void)tools::docx::parser::parse_docx(path, {});
    }
  };
  const auto read_for_snapshot = [&] {
    if (is_workbook) {
      (void)tools::doc_subagent::snapshot::snapshot_xlsx(path);
    } else {
      (void)tools::doc_subagent::snapshot::snapshot_docx(path);
    }
  };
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
  const support::TempWorkspace ws;
  peer({"make_hostile", ws.root()});
  const std::pair<std::string_view, std::string_view> documents[] = {
      {"a 1 MB docx whose one run inflates to 1 GiB", "run.docx"},
      {"a 0.9 MB xlsx with one 900 MB shared string", "string.xlsx"},
      {"a 0.4 MB xlsx with seven shared strings of 60 MiB in twelve cells", "many.xlsx"},
      {"a 0.7 MB docx of twelve runs of 60 MiB", "runs.docx"},
      {"a 0.5 MB docx whose styles inflate to 500 MiB", "styles.docx"}};
  for (const auto& [document, name] : documents) measure(document, ws.root() / name);
}
