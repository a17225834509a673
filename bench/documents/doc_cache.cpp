/*
 * Compares reading a Word, an Excel and a PDF file again through a cache with reading it after its
 * entry was removed. Python first writes the three files, and each then gets a cache of its own.
 * The first reads must be timed before the second ones, because their last run leaves the cache
 * filled.
 */
#include "bench/support/measure.h"
#include "documents/bridge/parse_document.h"
#include "support/python.h"
#include "support/temp_workspace.h"

namespace {

using namespace velmar_desktop::tools;

constexpr int RUNS = 9;

/// Writes documents of as many paragraphs as its second argument says, a twentieth as many rows
/// and a 400th as many pages.
constexpr const char* MAKE_DOCUMENTS = R"(
import docx, fitz, openpyxl, os, sys
os.chdir(sys.argv[1])
paragraphs = int(sys.argv[2])
clause = lambda i: f'Clause {i}: the supplier shall deliver {i * 37 % 991} units for ${i}.00.'
d = docx.Document()
end = d.add_paragraph('Signed')
for i in range(paragraphs):
    end.insert_paragraph_before(clause(i))
d.save('long.docx')
w = openpyxl.Workbook()
for i in range(paragraphs // 20):
    w.active.append([clause(i), *range(i, i + 20)])
w.save('long.xlsx')
p = fitz.open()
for page in range(paragraphs // 400):
    p.new_page().insert_text((50, 70), '\n'.join(clause(page * 40 + i) for i in range(40)))
p.save('long.pdf')
)";

}  // namespace

int main() {
  const support::TempWorkspace ws;
  // 20,000 paragraphs give 1,000 rows and 50 pages, and 400 give 20 rows and one page. Fewer would
  // leave the PDF without a page, which cannot be saved.
  support::python(MAKE_DOCUMENTS, {ws.root(), std::to_string(bench::sized(20000, 400))});
  for (const auto* name : {"long.docx", "long.xlsx", "long.pdf"}) {
    const auto path = ws.root() / name;
    doc_cache::DocCache cache;
    const auto read = [&] { docproc_bridge::parse_document(path, cache).value(); };
    const double first = bench::median_ms(RUNS, [&] {
      cache.remove(path);
      read();
    });
    bench::report_ratio({fmt::format("second read of {}", name), bench::median_ms(RUNS, read)},
                        {"first read", first}, 0.1);
  }
}
