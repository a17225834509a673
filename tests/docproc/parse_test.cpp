/*
 * Reads text, markdown, CSV and PDF pages and checks the entities, blocks and cells that come out.
 * Most tests walk a table of input and expected text, with documents rendered back to markdown so
 * that structure and wording are compared in one string. A large part uses very long inputs, which
 * must keep their text and still finish quickly; their expected strings are built with the same
 * repeat counts as the inputs.
 */
#include <fmt/core.h>

#include "base/text.h"
#include "docproc/extract/entity.h"
#include "docproc/parse/csv.h"
#include "docproc/parse/pdf.h"
#include "documents.h"

namespace docproc {
namespace {

using namespace model;
using namespace testing_support;
using extract::entity::extract_entities;
using testing::ElementsAre;
using Cases = std::vector<std::pair<std::string, std::string>>;

// A date or amount without a usable value prints nothing after the brackets, which is how the
// cases tell "found" from "understood".
std::string show(const Entity& entity) {
  auto text = fmt::format("{}<{}>", name(entity.kind), entity.text);
  if (entity.date) text += base::format_date(*entity.date);
  if (entity.currency) text += fmt::format("{} {}", entity.amount, *entity.currency);
  if (entity.kind == EntityKind::Percentage) text += fmt::format("{}", entity.value);
  if (entity.kind == EntityKind::Reference) text += entity.ref_type + "/" + entity.ref_id;
  return text;
}

TEST(Entities, AreFoundWithTheirValuesInTextOrder) {
  // The 30th of February is found but has no value, as are dates whose day and month could be
  // swapped. A letter right after a date prevents the match. Money takes at most two decimals, so
  // $1,234.567 stops at 1234.56, and "1.234,50" is read as 1234.5. A currency behind a phone-like
  // number makes it money. Arabic digits match but give 0.
  for (const auto& [text, expected] : Cases{
           {"Due 2024-03-15, not 2024-02-30", "date<2024-03-15>2024-03-15 date<2024-02-30>"},
           {"March  5 2024; Sept 5, 2024", "date<March  5 2024>2024-03-05"},
           {"May 5, 2024 or Jun 6, 2024",
            "date<May 5, 2024>2024-05-05 date<Jun 6, 2024>2024-06-06"},
           {"3/4/24, 03.04.2024, 15.03.2024г.", "date<3/4/24> date<03.04.2024>"},
           {"£99 and $1,234.567, not $, or £,", "money<£99>99 GBP money<$1,234.56>1234.56 USD"},
           {"costs €500. Paid. 100 EUR", "money<€500>500 EUR money<100 EUR>100 EUR"},
           {"EUR 1.234,50 or 12,5 €; EUR only",
            "money<EUR 1.234,50>1234.5 EUR money<12,5 €>12.5 EUR"},
           {"12,5 % or ٥٠%", "percentage<12,5 %>12.5 percentage<٥٠%>0"},
           {"Call +1 555-123-4567 or 123456", "phone<+1 555-123-4567>"},
           {"555 123 4567 EUR", "money<555 123 4567 EUR>5551234567 EUR"},
           {"a.b, j.doe@x.org (https://x.org/a)", "email<j.doe@x.org> url<https://x.org/a>"},
           {"Invoice #INV-001, Section 4.2 InvoiceA12 section 4",
            "reference<Invoice #INV-001>Invoice/INV-001 reference<Section 4.2>Section/4.2 "
            "reference<InvoiceA12>Reference/InvoiceA12"},
       }) {
    const auto entities = extract_entities(text);
    EXPECT_EQ(base::join(each(entities, show), " "), expected) << text;
    // The offsets count bytes, not characters, and the end is exclusive; signs such as £ would
    // show a mix-up.
    for (const auto& e : entities) EXPECT_EQ(text.substr(e.start, e.end - e.start), e.text);
  }
}

TEST(Entities, AreFoundBehindLongRunsThatAlmostMatch) {
  // An attempt that starts anew at each position of such a run would take quadratic time. The two
  // entities behind the run must still be found, and the size check has to stop the test before it
  // indexes from the end.
  for (const auto* run : {"a.", "1", "1 ", ","}) {
    const auto entities = extract_entities("$" + repeat(run, 200'000) + "; 5 € to x@y.org");
    ASSERT_GE(entities.size(), 2U) << run;
    EXPECT_EQ(entities.end()[-2].text, "5 €");
    EXPECT_EQ(entities.back().text, "x@y.org");
  }
}

TEST(Markdown, NestsSectionsByRank) {
  // "Early" has no section above it and stays at the top, next to the intro, A and C. B goes under
  // A although a level is skipped. The four words are those of the paragraphs, without the
  // headings.
  const auto document = md("intro\n\n## Early\n\n# A\n\none two\n\n### B\n\nthree\n\n# C\n");
  ASSERT_EQ(document.nodes.size(), 4U);
  const auto a = document.nodes[2].children();
  ASSERT_EQ(a.size(), 2U);
  EXPECT_EQ(a[1].as<Section>()->heading, "B");
  EXPECT_EQ(a[1].children().size(), 1U);
  EXPECT_EQ(document.meta.word_count, 4U);
}

TEST(Markdown, KeepsTheTextOfEveryBlock) {
  // Nested lists are flattened, an item's paragraphs are joined by a blank, and comments and rules
  // vanish. An image becomes a block of its own, named by its title, while its alt text stays in
  // the sentence. The cell 042 keeps its zero.
  for (const auto& [text, expected] : Cases{
           {"", "\n"},
           {"*a* ~~b~~ [c](u)\n`d` <b>e</b>\n\n<!-- f -->\n\n---", "a b c d e\n"},
           {"> quoted", "quoted\n"},
           {"- > quoted\n- b", "> quoted\n\n- \n- b\n"},
           {"1. one\n\n   two\n2. [ ] box", "1. one two\n2. [ ] box\n"},
           {"- a\n  1. b\n     - c\n\n  more\n- d\n-\n", "- a\n- b\n- c\n- more\n- d\n-\n"},
           {"```c\n  x\n\ny\n\n```", "```\n  x\n\ny\n```\n"},
           {"see ![it](a.png \"Title\")", "![Title](a.png)\n\nsee it\n"},
           {"a | b\n-|-\n042 | *x*\n\nend", "| a | b |\n| --- | --- |\n| 042 | x |\n\nend\n"},
           {"bad \xFF byte", "bad \uFFFD byte\n"},
           {repeat(">", 100'000) + " deep", "deep\n"},
           {repeat("- ", 5'000) + "deep", "- deep\n"},
           // Blocks far larger than the parser's usual ones, grown and freed on the way.
           {"```\n" + repeat("code ", 40'000) + "\n```",
            "```\n" + repeat("code ", 39'999) + "code\n```\n"},
           {repeat("word *a* ", 20'000), repeat("word a ", 19'999) + "word a\n"},
       }) {
    EXPECT_EQ(render::to_markdown(md(text)), expected) << text.substr(0, 80);
  }
}

// The parser walks back over every open delimiter and image opener at each link it closes: a
// paragraph full of both took minutes.
TEST(Markdown, ReadsABlockThatWouldTakeQuadraticTimeAsPlainText) {
  const auto paragraph = repeat("word *emph* `code` [link](http://x) ", 20'000);
  const auto plain = std::string(base::trim(paragraph));
  // At 2,000 repeats this is already too costly for the inline parse and keeps its asterisks and
  // brackets. The 20,000 emphases without links in the test above are still parsed.
  const auto links = repeat("*e* [l](x) ", 2'000);
  const auto plain_links = std::string(base::trim(links));
  // The choice is made block by block: the short "*a* [b](c)" beside a costly block still becomes
  // "a b". In the CDATA case the fence belongs to the HTML block; read as a real one, it would
  // turn the links after it into code.
  for (const auto& [text, expected] : Cases{
           {paragraph + "\n\n*a* [b](c)", plain + "\n\na b\n"},
           {"- " + links + "\n- *a* [b](c)", "- " + plain_links + "\n- a b\n"},
           {"# " + links + "\n\n## *a*", "# " + plain_links + "\n\n## a\n"},
           {"> " + repeat("*e* [l](x)\r\n> ", 2'000) + "end", links + "end\n"},
           {"| h |\n|-|\n| " + links + "|\n| *b* |",
            "| h |\n| --- |\n| " + plain_links + " |\n| b |\n"},
           {repeat("![[]()", 2'000), repeat("![[]()", 2'000) + "\n"},
           // The end of an HTML block, and the blocks after it, are found as the parser finds them.
           {"<![CDATA[\n```\n]]>\n\n" + links, plain_links + "\n"},
           // What was escaped reads as before; the rest is taken as written.
           {"\\* <b> \\\\" + links, "* <b> \\" + plain_links + "\n"},
       }) {
    EXPECT_EQ(render::to_markdown(md(text)), expected) << text.substr(0, 80);
  }
}

TEST(Markdown, KeepsTheInlineParseOfLongListsAndTables) {
  // There is as much markup here as in one costly paragraph, but spread over 2,000 small items or
  // cells, so it is parsed as usual.
  EXPECT_EQ(render::to_markdown(md(repeat("- *a* [b](c)\n", 2'000))), repeat("- a b\n", 2'000));
  EXPECT_EQ(render::to_markdown(md("| h |\n|-|\n" + repeat("| *a* [b](c) |\n", 2'000))),
            "| h |\n| --- |\n" + repeat("| a b |\n", 2'000));
}

// At each line that could be a delimiter row below an open paragraph, the table extension reads
// the whole paragraph again and walks back over every line without a pipe: these took minutes.
TEST(Markdown, SearchesForTableHeadersInLinearTime) {
  const auto lines = [](std::string_view prefix) {
    return repeat(std::string(prefix) + "a line of a long paragraph\n", 30'000);
  };
  // Line ends inside a paragraph are rendered as blanks, so the long paragraph is expected as one
  // line.
  const auto words = std::string(base::trim(repeat("a line of a long paragraph ", 30'000)));
  const std::string table = "| a | b |\n| --- | --- |\n| 1 | 2 |\n";
  // "x|y" has two cells and "|-|" one, which makes no table. A table inside a list item is
  // rendered after the item's text and leaves an empty "-" behind.
  for (const auto& [text, expected] : Cases{
           // No header matches: each delimiter-looking line stays a line of the paragraph.
           {repeat("x|y\n|-|\n", 30'000),
            std::string(base::trim(repeat("x|y |-| ", 30'000))) + "\n"},
           // Also in the first parse, which finds the blocks too costly for the inline parse.
           {repeat("*e*|[l](x)\n|-|\n", 10'000),
            std::string(base::trim(repeat("*e*|[l](x) |-| ", 10'000))) + "\n"},
           {repeat("x|y\r\n:-:\r\n", 10'000) + "\n| h |\n|-|\n| c |",
            std::string(base::trim(repeat("x|y :-: ", 10'000))) + "\n\n| h |\n| --- |\n| c |\n"},
           // A header is only the last line above its delimiter row, wherever the paragraph lies.
           {lines("") + "a|b\n-|-\n1|2", words + "\n\n" + table},
           {lines("> ") + "> a|b\n> -|-\n> 1|2", words + "\n\n" + table},
           {"- x\n" + lines("  ") + "  a|b\n  -|-\n  1|2", "x " + words + "\n\n" + table + "\n-\n"},
           // The blocks too costly for the inline parse are found where they are.
           {lines("") + "a|b\n-|-\n\n" + repeat("*e* [l](x) ", 2'000) + "\n\n*a* [b](c)",
            words + "\n\n| a | b |\n| --- | --- |\n\n" +
                std::string(base::trim(repeat("*e* [l](x) ", 2'000))) + "\n\na b\n"},
           // A header that only continues the paragraph lazily is read as the paragraph's text.
           {lines("> ") + "a|b\n> -|-\n> 1|2", words + " a|b -|- 1|2\n"},
       }) {
    EXPECT_EQ(render::to_markdown(md(text)), expected) << text.substr(0, 80);
  }
}

TEST(Markdown, KeepsTablesAndTheBlocksAroundThem) {
  const auto paragraph = repeat("a line of a paragraph\n", 300);
  const auto words = std::string(base::trim(repeat("a line of a paragraph ", 300)));
  // The short row "3" is filled up with an empty cell. Inside fenced or indented code the same
  // lines stay code, and the HTML block is left out together with its lines.
  for (const auto& [text, expected] : Cases{
           {paragraph + "a|b\n-|-\n1|2\n3\n\nend",
            words + "\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n| 3 |  |\n\nend\n"},
           {"> a|b\n> -|-\n> 1|2\n\n- x\n  a|b\n  -|-",
            "| a | b |\n| --- | --- |\n| 1 | 2 |\n\nx\n\n| a | b |\n| --- | --- |\n\n-\n"},
           {"```\na|b\n-|-\n```\n\n    a|b\n    -|-\n\n<div>\na|b\n-|-\n</div>",
            "```\na|b\n-|-\n```\n\n```\na|b\n-|-\n```\n"},
           // Rows that look like delimiter rows are rows.
           {"b|c\n-|-\n" + repeat("|-|-|\n| 1 | 2 |\n", 2'000),
            "| b | c |\n| --- | --- |\n" + repeat("| - | - |\n| 1 | 2 |\n", 2'000)},
       }) {
    EXPECT_EQ(render::to_markdown(md(text)), expected) << text.substr(0, 80);
  }
}

TEST(Csv, ReadsQuotesRaggedRowsAndEveryLineEnd) {
  // The byte order mark and the blank line are dropped, but the blanks around "a" stay. A quote
  // inside an unquoted field is plain text, and a lone \r ends a row. The row of an empty quoted
  // field and a comma has two empty cells. An unclosed quote runs to the end of the input and
  // takes the comma with it.
  const auto document = parse::csv::parse_csv(
      "\uFEFF a ,b\r\n\r\n\"x,\"\"y\"\"\nz\",5\" pipe,3\rone\n\"\",\n\"open,end", {});
  EXPECT_EQ(render::to_plain_text(document),
            " a \tb\nx,\"y\"\nz\t5\" pipe\t3\none\n\t\nopen,end\n");
  EXPECT_EQ(document.meta.word_count, 6U);
  EXPECT_TRUE(parse::csv::parse_csv("", {}).nodes.at(0).as<Table>()->headers.empty());
}

TEST(Csv, TypesACellOnlyBeyondDoubt) {
  // Percentages are stored as fractions, so -12.5 % is -0.125. A no-break space may separate
  // thousands.
  const std::vector<std::pair<std::string, CellValue>> cases{
      {" \u00A0", cell::Empty{}},
      {"YES", cell::Bool{true}},
      {"-12,5 %", cell::Percent{-0.125}},
      {"1\u00A0234.5", cell::Number{1234.5}},
      {"1,234,567.25", cell::Number{1234567.25}},
      {"1e3", cell::Number{1000}},
      {" 2024-03-15", cell::Date{"2024-03-15"}},
  };
  for (const auto& [text, expected] : cases) {
    const auto found = parse::csv::auto_detect_type(text);
    // The index compares the type and the text the value, since a text cell could print the same.
    EXPECT_EQ(found.index(), expected.index()) << text;
    EXPECT_EQ(found.to_string(), expected.to_string()) << text;
  }
  // "12,50" may be a decimal or a badly grouped number, so it stays text, unlike "12,5 %". 1e999
  // is too large for a double, and the last date does not exist.
  for (const auto* text : {"12,50", "1.234,5", "1,2,3", "1,2345", "Nan", "inf%", "1e999", "%", "y",
                           "2024-3-15", "2024-02-30"}) {
    EXPECT_TRUE(parse::csv::auto_detect_type(text).as<cell::Text>()) << text;
  }
}

TEST(Pdf, GuessesHeadingsAndKeepsPageBreaksInsideSections) {
  // "Étude" is taken for a heading, but neither the line that starts with a digit nor the 80
  // capitals. The blank second page adds no break of its own. The section runs on across the page
  // break, so its three children are the break and the two paragraphs of page 3.
  const std::vector<parse::pdf::PdfPage> pages{
      {"2024 Report\r\n- First\nÉtude\n", 1}, {" \n", 2}, {"  Pay $5.\n" + repeat("A", 80), 3}};
  const auto document = parse::pdf::convert_pdf(pages, 3, {});
  EXPECT_EQ(render::to_markdown(document, {.include_entities = true, .include_metadata = true}),
            "Words: 8\nPages: 3\n\n2024 Report\n\n- First\n\n## Étude\n\n---\n\n"
            "Pay $5. [money:$5]\n\n" +
                repeat("A", 80) + "\n");
  EXPECT_EQ(document.nodes.back().children().size(), 3U);
}

TEST(Cells, PrintWithoutExponentOrNegativeZero) {
  // 0.0005 is 0.05 %, which is rounded to one decimal and printed as 0.1%.
  const Row row{cell::Number{-0.0}, cell::Number{1e15}, cell::Number{1e-7}, cell::Percent{0.0005}};
  EXPECT_THAT(each(row, &CellValue::to_string),
              ElementsAre("0", "1000000000000000", "0.0000001", "0.1%"));
}

}  // namespace
}  // namespace docproc
