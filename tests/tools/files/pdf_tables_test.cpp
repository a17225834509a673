/*
 * Checks that tables in PDFs are read once pdfplumber is installed where a user would put it, and
 * that reading works with a hint until then. One test makes the PDFs, reads them without the
 * package, installs it with pip and reads them again, so its order is fixed. The helpers build the
 * expected Markdown and run the installation, whose downloads are cached outside the workspace for
 * later runs.
 */
#include "base/text.h"
#include "fixture.h"
#include "platform/locations.h"
#include "support/python.h"
#include "tools/files/file_read.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;
using file_read::FileRead;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

/// Into the folder argv[1]: PDFs with a ruled table, a table across two pages, a table with
/// merged cells, and text without a table.
constexpr const char* MAKE_PDFS = R"(
import sys
from reportlab.lib import colors
from reportlab.lib.pagesizes import A6
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.platypus import Paragraph, SimpleDocTemplate, Table, TableStyle
def build(name, *flowables):
    SimpleDocTemplate(f"{sys.argv[1]}/{name}", pagesize=A6).build(list(flowables))
grid = [("GRID", (0, 0), (-1, -1), 0.5, colors.black)]
text = Paragraph("Payment terms: the tenant pays on the first.", getSampleStyleSheet()["Normal"])
build("ruled.pdf", text, Table([["Name", "Rent", "Due"], ["Ada", "2,400", "1 May"],
                                ["Bo", "1,900", "5 May"]], style=TableStyle(grid)))
rows = [["Month", "Paid"]] + [[f"M{i:02}", str(100 + i)] for i in range(1, 21)]
build("two_pages.pdf", Table(rows, style=TableStyle(grid), repeatRows=1))
build("merged.pdf", Table([["Item", "Q1", "Q2"], ["Both quarters", "", "7"], ["Rent", "3", "4"]],
                          style=TableStyle(grid + [("SPAN", (0, 1), (1, 1))])))
build("plain.pdf", text)
)";

/// Installs the table package where the reader looks for the user's own packages, as a user
/// would; the downloads are kept in the build folder.
std::string install_table_package() {
  // Lies beside the program's folder and not in the temporary workspace, so it outlives the test.
  const auto cache = platform::program_dir().parent_path() / "cache" / "pip";
  const auto target = base::home_dir().value() / ".velmar" / "python" / "site-packages";
  // Returns pip's error output if it failed and an empty string if not. What pip prints on success
  // is held back, so a mere notice does not count as a failure.
  return python(
      "import subprocess, sys\n"
      "done = subprocess.run([sys.executable, '-m', 'pip', 'install', '--quiet', "
      "'--disable-pip-version-check', '--target', sys.argv[1], '--cache-dir', sys.argv[2], "
      "'pdfplumber'], capture_output=True, text=True)\n"
      "print(done.stderr if done.returncode else '', end='')",
      {base::path_text(target), base::path_text(cache)});
}

// Builds one page's share of the long table as Markdown: row 1 is "| M01 | 101 |". The header is
// included each time because the PDF repeats it on both pages.
std::string rows(int from, int to) {
  std::string out = "| Month | Paid |\n| --- | --- |\n";
  for (int i = from; i <= to; ++i) out += fmt::format("| M{:02} | {} |\n", i, 100 + i);
  return out;
}

TEST_F(FileTools, ReadsPdfTablesOnceTheUserHasInstalledTheirPackage) {
  ASSERT_EQ(python(MAKE_PDFS, {ws.root()}), "");
  // The doubled braces are fmt's way to write the single ones of the JSON.
  const auto tables = [&](const char* name) {
    return call<FileRead>(fmt::format(R"({{"path":"{}","mode":"tables"}})", name));
  };
  const auto hint =
      "[Tables not read: pdfplumber not installed. To read them: python3 -m pip install --target "
      "~/.velmar/python/site-packages pdfplumber]";
  // The missing package is no error: the text of the page still comes, with the hint added.
  EXPECT_THAT(tables("ruled.pdf"), AllOf(HasSubstr("Payment terms"), HasSubstr(hint)));
  // Without the tables mode nobody asked for tables, so the hint would be noise.
  EXPECT_THAT(call<FileRead>(R"({"path":"ruled.pdf"})"), Not(HasSubstr("Tables not read")));

  // Stops the test on failure, since none of the cases below can hold without the package.
  ASSERT_EQ(install_table_package(), "");
  // The long table has 20 rows, of which 13 fit on the first A6 page and 7 on the second, and each
  // page gives a table of its own. In the merged table the spanned cell keeps its text in the
  // first column and leaves the second empty.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"ruled.pdf",
       {"| Name | Rent | Due |\n| --- | --- | --- |\n| Ada | 2,400 | 1 May |\n"
        "| Bo | 1,900 | 5 May |\n"}},
      {"two_pages.pdf", {rows(1, 13), rows(14, 20)}},
      {"merged.pdf",
       {"| Item | Q1 | Q2 |\n| --- | --- | --- |\n| Both quarters |  | 7 |\n| Rent | 3 | 4 |\n"}},
      {"plain.pdf", {}},
  };
  for (const auto& [name, expected] : cases) {
    const auto answer = tables(name);
    EXPECT_THAT(answer, Not(HasSubstr("Tables not read"))) << name;
    // Each table once, after its page's text, in the order of the pages.
    std::size_t at = 0;
    for (const auto& table : expected) {
      // Searching from the end of the table before it makes the order count.
      const auto found = answer.find(table, at);
      ASSERT_NE(found, std::string::npos) << name << ":\n" << answer;
      at = found + table.size();
    }
    // A separator row starts a line with "| --- |" once per table, so the pieces of the split less
    // one are the number of tables. This catches a table given twice, and for plain.pdf it checks
    // that there is none.
    EXPECT_EQ(base::split(answer, "\n| --- |").size() - 1, expected.size()) << name;
  }
}

}  // namespace
}  // namespace velmar_desktop::tools
