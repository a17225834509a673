/// The Word and Excel readers beside python-docx and openpyxl.

#include <malloc.h>
#include <sys/resource.h>

#include "base/number.h"
#include "bench/files/peers.h"
#include "bench/support/measure.h"
#include "documents/docx/parser.h"
#include "documents/docx/renderer.h"
#include "documents/xlsx/parser.h"

using namespace velmar_desktop::tools;
using namespace bench;

namespace {

constexpr int RUNS = 9;

// This is the highest use since the process started, in kilobytes on Linux, and it never falls. A
// figure therefore includes all the work done before it.
double peak_megabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

/// Memory goes back to the system before each run, or only a large input would pay for its pages.
double cold_ms(const std::function<void()>& work) {
  return median_ms(RUNS, [&] {
    ::malloc_trim(0);
    work();
  });
}

// The peer's output and errors come back joined, so the function must print its number and nothing
// else.
double peer_ms(const std::string& function, const fs::path& path) {
  return base::parse_double(peer({function, path})).value();
}

// The order matters for memory: the quick read comes first, because the peak of the full read
// would hide its own.
void measure_workbooks(const fs::path& folder) {
  using xlsx::models::XlsxReadConfig;
  const auto time = [](const fs::path& path, const XlsxReadConfig& config) {
    return cold_ms([&] { xlsx::parser::parse_xlsx(path, config).value(); });
  };
  const auto large = folder / "large.xlsx";
  const auto small = folder / "small.xlsx";
  peer({"make_xlsx", large, std::to_string(sized(100'000, 1'000))});
  peer({"make_xlsx", small, std::to_string(sized(10'000, 100))});

  const Figure quick{"xlsx, quick", time(large, XlsxReadConfig::quick())};
  report_bound({"xlsx, quick, peak memory", peak_megabytes()}, 30, "MB");
  const Figure whole{"xlsx, 100,000 rows", time(large, XlsxReadConfig::deep())};
  report_bound({"xlsx, peak memory", peak_megabytes()}, 200, "MB");
  report_ratio(whole, {"openpyxl", peer_ms("time_xlsx", large)}, 0.1);
  // Ten times the rows may take at most twelve times as long, so the cost per row may grow by a
  // fifth.
  report_ratio(whole, {"10,000 rows", time(small, XlsxReadConfig::deep())}, 12);
  // Reading in quick mode must not take longer than reading everything.
  report_ratio(quick, whole, 1);
}

// Parsing and rendering are timed together. Memory is not reported here, since the workbooks
// measured earlier in this process have already raised the peak.
void measure_documents(const fs::path& folder) {
  const auto time = [](const fs::path& path) {
    return cold_ms([&] { docx::renderer::render(docx::parser::parse_docx(path, {}).value(), {}); });
  };
  const auto large = folder / "large.docx";
  const auto small = folder / "small.docx";
  peer({"make_docx", large, std::to_string(sized(20'000, 200))});
  peer({"make_docx", small, std::to_string(sized(2'000, 20))});

  const Figure whole{"docx, 20,000 paragraphs", time(large)};
  report_ratio(whole, {"python-docx", peer_ms("time_docx", large)}, 0.2);
  report_ratio(whole, {"2,000 paragraphs", time(small)}, 12);
}

}  // namespace

int main() {
  const support::TempWorkspace ws;
  measure_workbooks(ws.root());
  measure_documents(ws.root());
}
