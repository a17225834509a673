/*
 * Checks how documents are parsed, cached, read by structure, section or query, and searched
 * singly or as a corpus. Each test writes its files through the fixture, most of them starting
 * from one small contract, and then compares the text that a tool answers. The expected strings
 * pin exact wording and layout, so a change of format in a tool shows up here. The cache test
 * calls the parsing functions directly, because it compares models rather than text.
 */
#include "docproc/render.h"
#include "documents/bridge/parse_document.h"
#include "tools/documents/doc_corpus_search.h"
#include "tools/documents/doc_search.h"
#include "tools/documents/fixture.h"
#include "tools/files/file_read.h"

namespace velmar_desktop::tools {
namespace {

using namespace testing;
using doc_corpus_search::DocCorpusSearch;
using doc_search::DocSearch;
using docproc_bridge::parse_document;
using file_read::FileRead;

// Its headings number as Terms 1, Payment 1.1, Late payment 1.1.1, Delivery 1.2 and Law 2. The
// section cases below count on that nesting. The 007 is stored as text, so its zeros must survive.
constexpr const char* CONTRACT = R"(
word('a.docx', '# Terms', 'Signed on March 5, 2024.', '## Payment', 'Pay $1,200.00 within 30 days.',
     [['Item', 'Price'], ['Fee', '007']], '### Late payment', 'Interest is 5%.',
     '## Delivery', 'By ship.', '# Law', 'Swiss law.')
)";

TEST_F(DocumentTools, TheCacheSharesAModelUntilTheFileOrTheOptionsChange) {
  make("book('a.xlsx', S=[[i] for i in range(1200)], Hidden=[['=1+1']])");
  using xlsx::models::XlsxReadConfig;
  const auto path = ws.root() / "a.xlsx";
  auto& cache = *context.doc_cache;
  // Both presets ask for the same path, so the cache has to tell them apart by their options: the
  // deep request must not be answered with the quick model.
  const auto quick = get_or_parse_xlsx(cache, path, XlsxReadConfig::quick()).value();
  const auto deep = get_or_parse_xlsx(cache, path, XlsxReadConfig::deep()).value();
  EXPECT_EQ(deep->sheets.at(0).rows.size(), 1200);
  EXPECT_EQ(deep->sheets.at(1).rows.at(0).cells.at(0).formula, "1+1");
  // The deep parse in between must not have pushed out the quick model.
  EXPECT_EQ(get_or_parse_xlsx(cache, path, XlsxReadConfig::quick()), quick);

  cache.remove(path);
  // The file itself has not changed, so a new parse gives equal contents. The inequality shows
  // that these comparisons go by the identity of the model.
  EXPECT_NE(get_or_parse_xlsx(cache, path, XlsxReadConfig::quick()), quick);
  // This time nothing is removed from the cache by hand: the rewritten file has to be noticed at
  // the next request.
  make("book('a.xlsx', New=[['x', None, 'y'], [1, 2, 3, 4]])");
  EXPECT_EQ(get_or_parse_xlsx(cache, path, XlsxReadConfig::quick()).value()->sheets[0].name, "New");
  // The first row has three cells and the second four, so the header is padded to four columns.
  // The None cell becomes an empty header rather than shifting y to the left.
  EXPECT_EQ(docproc::render::to_markdown(*parse_document(path, cache).value()),
            "## Sheet: New\n\n| x |  | y |  |\n| --- | --- | --- | --- |\n| 1 | 2 | 3 | 4 |\n");

  EXPECT_THAT(parse_document(ws.root() / "no.md", cache), support::FailsWith("Cannot stat file: "));
  // No such file was written, yet the answer is about the format: the lowercased ending is judged
  // before the file is looked up.
  EXPECT_THAT(parse_document("a.TXT", cache), support::FailsWith("Unsupported format: .txt"));
  EXPECT_THAT(parse_document(ws.write("bad.docx", "x"), cache),
              support::FailsWith("DOCX parse error: "));
}

TEST_F(DocumentTools, TheStructureShowsNestedHeadingsAndValuesWithoutTheText) {
  make(CONTRACT);
  // Values are listed by kind with their counts. Under a heading stand the kinds found in its own
  // text, so Late payment has its percentage, while Delivery and Law, whose text holds no value,
  // follow each other directly.
  EXPECT_THAT(
      call<FileRead>(R"({"path":"a.docx","mode":"structure"})"),
      AllOf(HasSubstr("Est. tokens: ~"), HasSubstr("### Document Classification"),
            HasSubstr("Dates (1): March 5, 2024\nAmounts (1): $1,200.00\nPercentages (1): 5%"),
            HasSubstr("### Late payment\n\n[Entities: percentage]\n\n## Delivery\n\n# Law"),
            Not(HasSubstr("Swiss")), Not(HasSubstr("[Document complete"))));
}

TEST_F(DocumentTools, ASectionIsFoundByHeadingNumberOrSheetName) {
  // These files hold headings that no style marks: numbered paragraphs, bilingual table cells, and
  // PDF lines. The first PDF page is a list of contents that repeats the headings, "2" and "Term"
  // stand on separate lines, and that section runs on over a page break.
  make(CONTRACT + std::string(R"(
word('plain.docx', '1. Scope', 'All.', '1.1 Goods', 'Nails.', '2. Term', 'A year.', '12. End')
word('table.docx', [['Article 1 Aim', 'Статья 1'], ['Trade.', 'x'], ['Article 2 Price', 'Статья 2']])
book('a.xlsx', Sales=[['north']], Costs=[['rent', '=1+1']], Hidden=[['secret']])
pdf('a.pdf', '1. Scope\n2. Term\n3. Law', '1. Scope\nAll goods.\n2\nTerm\nIt runs for',
    'one year.\n3. Law\nSwiss law.')
)"));
  struct Case {
    std::string path, section, holds, lacks;
  };
  // A section includes its subsections, so Payment brings Interest and plain section 1 brings
  // Nails. A number is compared as a whole: "Section 2" stops before "12. End". Sheets count from
  // 1 with hidden ones included, so "3" is Hidden. In the PDF, "scope" must find the section
  // itself, not the contents page, which would bring Term along.
  for (const auto& [path, section, holds, lacks] : std::vector<Case>{
           {"a.docx", "PAYMENT", "Interest", "By ship"},
           {"a.docx", "late", "Interest", "Pay $"},
           {"a.docx", "1.2", "By ship", "Swiss"},
           {"a.docx", "2", "Swiss", "By ship"},
           {"a.docx", "3", "error: Section '3' not found. Available: 'Terms', 'Payment'", "Swiss"},
           {"plain.docx", "1", "Nails", "A year"},
           {"plain.docx", "Section 2", "A year", "End"},
           {"table.docx", "Article 1", "Trade", "Price"},
           {"a.xlsx", "costs", "(=1+1)", "north"},
           {"a.xlsx", "3", "secret", "rent"},
           {"a.pdf", "2", "one year", "Swiss"},
           {"a.pdf", "scope", "All goods", "Term"}}) {
    EXPECT_THAT(call<FileRead>(base::dump(Json{{"path", path}, {"sections", {section}}})),
                AllOf(HasSubstr(holds), Not(HasSubstr(lacks))))
        << path << ' ' << section;
  }
  // Sections come in the order asked for, not that of the document. The 7 is no string and is
  // passed over without a warning of its own, since the list of warnings starts with Tax.
  EXPECT_THAT(call<FileRead>(R"({"path":"a.docx","sections":["Law",7,"Tax","Delivery"]})"),
              AllOf(StartsWith("# Law"), HasSubstr("\n\n---\n\n## Delivery"),
                    HasSubstr("\n\nWarnings:\n- Section 'Tax': ")));
  // With no section found there is nothing to attach warnings to, so the same messages become the
  // error.
  EXPECT_THAT(call<FileRead>(R"({"path":"a.docx","sections":["Tax","Fine"]})"),
              AllOf(StartsWith("error: Section 'Tax': "), HasSubstr("\nSection 'Fine': ")));
}

TEST_F(DocumentTools, AQueryReadsASmallDocumentWholeAndOfALargeOneWhatMatches) {
  // Each filler paragraph is a sentence of 60 characters five times over, so a hundred of them
  // make 30,000 characters and the document is too long to be given whole.
  make(CONTRACT + std::string(R"(
filler = ['The parties agree on the ordinary course of their business. ' * 5] * 100
word('long.docx', '# Deal', *filler, '## Warranty', 'Two years.', '## Other', 'The deposit is kept.')
book('long.xlsx', S=[['Name', 'City']] + [[f'Person {i}', 'Bern'] for i in range(3000)] + [['Zoe', 'Oslo']])
)"));
  const auto ask = [&](std::string_view path, std::string_view query) {
    // Keeps the first 1500 characters, so a match has to stand near the start of the answer to
    // count.
    return call<FileRead>(base::dump(Json{{"path", path}, {"query", query}})).substr(0, 1500);
  };
  // Nothing matches zebra, but a document this small is returned in full whatever the query.
  EXPECT_THAT(ask("a.docx", "zebra"), AllOf(HasSubstr("| Fee | 007 |"), HasSubstr("Swiss law.")));
  EXPECT_THAT(ask("long.docx", "warranty"), AllOf(HasSubstr("Two years"), Not(HasSubstr("kept"))));
  // "business" stands in all the filler and "deposit" in one paragraph, so the rarer word has to
  // decide what comes first.
  EXPECT_THAT(ask("long.docx", "What about the business deposit?"), HasSubstr("deposit is kept"));
  // "the" occurs throughout the text but does not count as a match. The answer offers the headings
  // to choose from instead.
  EXPECT_THAT(ask("long.docx", "the zebra"),
              AllOf(StartsWith("[Nothing matches"), HasSubstr("## Warranty")));
  // Zoe stands in row 3002, and the column names from row 1 must come with her.
  EXPECT_THAT(ask("long.xlsx", "oslo"), AllOf(HasSubstr("City"), HasSubstr("Zoe")));
}

TEST_F(DocumentTools, APhraseIsFoundWithItsPlace) {
  make(CONTRACT + std::string(R"(
book('a.xlsx', S=[['pen']] * 1500 + [[None, 'Red ink']])
pdf('a.pdf', 'first', 'It runs for one\nyear.')
)"));
  ws.write("a.md", "x");
  // A table row is searched as its cells joined by " | ", and a line break within a PDF sentence
  // counts as a space. The 1500 rows of pen put the ink in row 1501, and the None before it puts
  // it in column B. "P.y" finds nothing although "Pay" is there, because the phrase is taken
  // literally.
  for (const auto& [input, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"({"path":"a.docx","query":"fee"})",
            "### Match 1 (section: Payment)\n\n**>>> Fee | 007**\n\n"},
           {R"({"path":"a.pdf","query":"One year"})",
            "### Match 1 (page 2)\n\n**>>> It runs for one year.**\n\n"},
           {R"({"path":"a.xlsx","query":"INK"})", "- Sheet 'S', cell B1501: Red ink\n"},
           {R"({"path":"a.xlsx","query":"pen","max_results":1})",
            "- Sheet 'S', cell A1: pen\n[... more matches truncated, showing 1/1500+]"},
           {R"({"path":"a.docx","query":"P.y"})", "No matches found for 'P.y'.\n"},
           {R"({"path":"a.md","query":"x"})",
            "error: doc_search supports .docx, .xlsx, .pdf -- got .md"}}) {
    EXPECT_EQ(call<DocSearch>(input), expected);
  }
}

TEST_F(DocumentTools, ACorpusSearchRanksPassagesAndReadsNothingOutsideTheWorkspace) {
  ws.write("a.md", "# Rent\n\nThe rent is due.\n\n# Pets\n\nA pet needs a deposit.\n");
  ws.write("b.md", "# Deposit\n\nThe deposit is three rents.\n");
  ws.write(ws.outside() / "secret.md", "The deposit is classified.\n");
  // b.md is named second but ranks first, having the word in both heading and text. The outside
  // file is reported as not read, and its contents must not leak into the answer.
  EXPECT_THAT(
      call<DocCorpusSearch>(
          R"({"paths":["a.md","b.md","../ws-side/secret.md"],"query":"deposit"})"),
      AllOf(StartsWith("## Corpus Search: 'deposit' (2 results across 2 documents)\n\nNot read:"),
            ContainsRegex("Source: b.md.*---.*Source: a.md"), Not(HasSubstr("classified"))));
  EXPECT_EQ(call<DocCorpusSearch>(R"({"paths":["a.md"],"query":"zebra"})"),
            "No results for 'zebra' across 1 documents.");
  // An entry that is not a string is no path, so this list counts as empty.
  EXPECT_EQ(call<DocCorpusSearch>(R"({"paths":[1],"query":"x"})"),
            "error: Provide at least one document path");
}

}  // namespace
}  // namespace velmar_desktop::tools
