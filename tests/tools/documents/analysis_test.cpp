/*
 * Runs the document comparison and extraction tools on small files and checks the text they answer
 * with, so a changed phrase in an answer shows up here. The fixture's make builds Word and PDF
 * files from a short script, while ws.write puts down Markdown. call then passes JSON to a tool
 * and gives back its answer, where a failure is text that starts with "error: ". One test leaves
 * the tools aside and checks diff::compare itself on random blocks.
 */
#include <random>

#include "documents/diff/compare.h"
#include "tools/documents/doc_diff.h"
#include "tools/documents/doc_extract.h"
#include "tools/documents/fixture.h"

namespace velmar_desktop::tools {
namespace {

using namespace testing;
using doc_diff::DocDiff;
using doc_extract::DocExtract;

// Row numbers in the answer count the heading row and follow the new document: Fee is row 2 of the
// old table but row 3 of the new one, after Item and Post. The summary counts paragraphs, rows and
// cells together, so the Post row and "In Bern." make 2 added.
TEST_F(DocumentTools, ADiffListsParagraphsAndCellsUnderTheirHeadings) {
  make(R"(
word('a.docx', '# Terms', '## Payment', 'Cash only.', 'Pay within 30 days.',
     [['Item', 'Price'], ['Fee', '100'], ['Tax', '7']], '# Law', 'Swiss law.')
word('b.docx', '# Terms', '## Payment', 'Pay within 45 days.',
     [['Item', 'Price'], ['Post', '3'], ['Fee', '120'], ['Tax', '7']], '# Law', 'Swiss law.', 'In Bern.')
)");
  EXPECT_EQ(
      call<DocDiff>(R"({"path_old":"a.docx","path_new":"b.docx"})"),
      "## Document Diff: 'a.docx' vs 'b.docx'\n\n"
      "Summary: 2 changed, 2 added, 1 removed. Marks: [-old-] [+new+]\n\n"
      "### Terms > Payment\n- Removed: Cash only.\n- Changed: Pay within [-30-] [+45+] days.\n"
      "- Added row: Post | 3\n"
      "- Changed cell, row 3 (Fee), column 2 (Price): [-100-] [+120+]\n\n"
      "### Law\n- Added: In Bern.\n");
  EXPECT_THAT(call<DocDiff>(R"({"path_old":"a.docx","path_new":"a.docx"})"),
              HasSubstr("No differences"));
}

TEST_F(DocumentTools, ADiffOfPdfsIgnoresWhereLinesBreakAndRefusesAScan) {
  make(R"(
pdf('a.pdf', '1. Term\nit runs for one year. it ends\nwithout notice.')
pdf('b.pdf', '1. Term\nit runs for two\nlong years. it', 'ends without notice.')
pdf('scan.pdf', '')
)");
  // The sentence about notice is split differently in b.pdf, yet it must count as unchanged.
  // EndsWith shows this, since a further change would follow the reported one.
  EXPECT_THAT(call<DocDiff>(R"({"path_old":"a.pdf","path_new":"b.pdf"})"),
              EndsWith("### 1. Term\n- Changed: it runs for [-one year.-] [+two long years.+]\n"));
  // Comparing the scan with itself must fail, because two files without text would otherwise pass
  // for equal.
  EXPECT_THAT(call<DocDiff>(R"({"path_old":"scan.pdf","path_new":"scan.pdf"})"),
              StartsWith("error: Error reading old file: "));
}

// Takes every block that compare names out of both lists and expects the rest to match in order.
// This holds for whichever alignment compare picks, so no expected changes are needed.
TEST(Compare, WhatItDoesNotReportIsTheSameOnBothSides) {
  std::mt19937 random(1);
  for (const std::size_t size : {0, 1, 2, 5, 30, 4000}) {
    std::vector<diff::Block> before(size, {diff::Block::Kind::Paragraph});
    auto after = before;
    // The new side is longer by a third, rounded down: 5 blocks become 6 and 4000 become 5333,
    // while sizes 0 to 2 stay equal.
    after.resize(size + size / 3, {diff::Block::Kind::Paragraph});
    for (auto* side : {&before, &after}) {
      // Drawing from only size + 1 numbers makes texts repeat, so blocks must be paired among
      // duplicates. A number is never an empty string, which leaves empty text free to mark a
      // reported block.
      for (auto& block : *side) block.text = std::to_string(random() % (size + 1));
    }
    for (const auto& change : diff::compare(before, after)) {
      // Changes point into the two vectors. Blocks are blanked here and erased after the loop,
      // since erasing now would move those that later changes point to.
      if (change.before != nullptr) before[change.before - before.data()].text.clear();
      if (change.after != nullptr) after[change.after - after.data()].text.clear();
    }
    for (auto* side : {&before, &after}) {
      std::erase_if(*side, [](const auto& block) { return block.text.empty(); });
    }
    EXPECT_TRUE(std::ranges::equal(before, after, {}, &diff::Block::text, &diff::Block::text));
  }
}

TEST_F(DocumentTools, DocumentsAreRelatedByDatesReferencesAndAmounts) {
  ws.write("a.md", "# Bill\n\nInvoice INV-001 of $500.00 is due by 2024-06-01.\n");
  ws.write("b.md", "# Deal\n\nSigned on 2024-01-15. Invoice INV-001 covers $500.00.\n");
  // The timeline goes by date, not by file order: January from b.md comes before June from a.md.
  // An unknown mode is an error and does not fall back to the comparison that a call without a
  // mode makes.
  for (const auto& [mode, expected] : std::vector<std::pair<std::string, std::string>>{
           {"timeline", "2 events.*2024-01-15 .Signed.*b.md, section: Deal.*2024-06-01"},
           {"references", "a.md -> b.md .ExplicitReference.*INV-001"},
           {"cross_check", "2 passed, 1 failed.*Amount 500 matches 500.*Failed.*date"},
           {"Diff", "^error: Unknown mode 'Diff'"}}) {
    EXPECT_THAT(call<DocDiff>(base::dump(Json{{"mode", mode}, {"paths", {"a.md", "b.md"}}})),
                ContainsRegex(expected));
  }
  EXPECT_THAT(call<DocDiff>(R"({"mode":"cross_check","paths":["a.md","gone.md"]})"),
              AllOf(StartsWith("error: "), HasSubstr("gone.md")));
}

TEST_F(DocumentTools, ASavedTemplateExtractsFromOneDocumentOrMany) {
  make(R"(
word('a.docx', 'Client: Ada', [['Item', 'Price'], ['Fee', '100']])
word('b.docx', [['Item', 'Price'], ['Fee', '50.5']])
)");
  EXPECT_THAT(call<DocExtract>(R"({"path":"a.docx"})"),
              AllOf(HasSubstr("- Client: Ada"), HasSubstr("2 columns, 1 rows. Headers: Item")));
  // Row 0 is the first row below the headings, so the cell at row 0, column 1 of a.docx is 100 and
  // not Price.
  EXPECT_EQ(call<DocExtract>(R"({"action":"save_template","template":{"name":"bill","fields":[
      {"key":"who","source":{"KeyValue":{"key_pattern":"Client","delimiter":":"}},"required":true},
      {"key":"fee","source":{"TableCell":{"table_index":0,"row":0,"col":1}},"required":true}]}})"),
            "Template 'bill' saved (2 fields).");
  // The order matters, as the cases share the template saved above: it is read before it is
  // deleted, and the second delete must fail. b.docx has no Client line, so one of two fields is
  // found, which gives 50%. The fees 100 and 50.5 add up to 150.50, with a mean of 75.25.
  for (const auto& [input, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"({"path":"b.docx","template_name":"bill"})",
            "Confidence: 50%\nMissing fields: who\n\n- fee: 50.5\n"},
           {R"({"action":"batch","paths":["a.docx","b.docx"],"template_name":"bill"})",
            "| a.docx | Ada | 100 | 100% |\n| b.docx | - | 50.5 | 50% |\n"},
           {R"({"action":"batch","paths":["a.docx","b.docx"],"template_name":"bill",
                "output":"summary"})",
            "sum 150.50, mean 75.25, min 50.50, max 100.00\n- who: count 1\n\n"
            "### Anomalies (1)\n- b.docx, who: Required field missing"},
           {R"({"path":"a.docx","template":{"name":"x"}})", "error: Invalid template: "},
           {R"({"action":"save_template","template":{"name":"../x","fields":[]}})", "error: "},
           {R"({"action":"list_templates"})", "- bill (Learned, 2 fields)"},
           {R"({"action":"get_template","template_name":"bill"})", R"("key": "who")"},
           {R"({"action":"delete_template","template_name":"bill"})", "Template 'bill' deleted."},
           {R"({"action":"delete_template","template_name":"bill"})",
            "error: Template 'bill' not"}}) {
    EXPECT_THAT(call<DocExtract>(input), HasSubstr(expected));
  }
}

}  // namespace
}  // namespace velmar_desktop::tools
