#include "docproc/chunk/structural.h"
#include "docproc/chunk/tokenizer.h"
#include "docproc/extract/project.h"
#include "documents.h"

namespace docproc {
namespace {

using namespace model;
using namespace testing_support;
using namespace chunk::strategy;
using namespace extract::project::projection;
using testing::ElementsAre;

std::vector<std::string> chunk_texts(const ParsedDocument& document,
                                     const chunk::ChunkStrategy& strategy) {
  return each(chunk::structural::chunk(document, strategy), &chunk::Chunk::text);
}

std::string projected(const ParsedDocument& document, const extract::project::Projection& mode) {
  return render::to_markdown(extract::project::project(document, mode));
}

TEST(Tokens, AreCountedPerScript) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases{
      {"", 0},     {"\n", 1},     {"12345678", 2},   {"привет", 3},
      {"가㐀", 2}, {"αβγδεζ", 2}, {"1234567890я", 2}};
  for (const auto& [text, tokens] : cases) {
    EXPECT_EQ(chunk::tokenizer::count_tokens(text), tokens) << text;
  }
}

TEST(Render, WritesEachNodeInAllThreeForms) {
  const Row wide{cell::Number{1}, cell::Bool{true}};
  auto document =
      document_of({Sheet{"S", {Table{{"h"}, {wide}, "cap"}, Table{{}, {wide}}}},
                   List{true, {{"a", {{"b"}}}, {"c"}}}, Image{}, KeyValues{{{"k", "v"}}},
                   PageBreak{}, Paragraph{"x\r\ny", ParagraphStyle::Quote}});
  document.meta.title = "T";
  EXPECT_EQ(render::to_markdown(document),
            "## Sheet: S\n\n*cap*\n\n| h |\n| --- |\n| 1 |\n\n1. a\n  1. b\n2. c\n\n![image]()\n\n"
            "---\n\n> x\n> y\n");
  EXPECT_EQ(render::to_markdown(document, {.include_metadata = true, .compact_tables = true}),
            "Title: T\nWords: 0\n\n## Sheet: S\n\n*cap*\n\nh\n1,TRUE\n\n\n1,TRUE\n\n1. a\n  1. b\n"
            "2. c\n\n![image]()\n\n- **k**: v\n\n---\n\n> x\n> y\n");
  EXPECT_EQ(render::to_plain_text(document),
            "[Sheet: S]\n\nh\n1\tTRUE\n\n1\tTRUE\n\na\nc\n\n\n---\n\nx\r\ny\n");
}

TEST(Render, MarksACutOnlyWhenSomethingIsLeftOut) {
  // Seven bytes each: one token alone, but five tokens for three.
  EXPECT_EQ(render::to_markdown(md(repeat("aaaaa\n\n", 4)), {.max_tokens = 5}),
            repeat("aaaaa\n\n", 3) + "\n[... truncated at token limit]\n");
  EXPECT_EQ(render::to_markdown(md(repeat("aaaaa\n\n", 3)), {.max_tokens = 5}),
            "aaaaa\n\naaaaa\n\naaaaa\n");
}

TEST(Chunks, PackParagraphsUpToTheLimit) {
  const auto big = repeat("a", 1200);
  const auto chunks = chunk::structural::chunk(
      md("# T\n\n" + big + "\n\n" + big + "\n\n$5 " + repeat("b", 397)), Default{});
  ASSERT_EQ(chunks.size(), 2U);
  EXPECT_EQ(chunks[0].text, "[T]\n" + big + "\n");
  EXPECT_EQ(chunks[0].token_count, 300U);
  EXPECT_EQ(chunks[1].token_count, 400U);
  EXPECT_EQ(chunks[1].entities.size(), 1U);
}

TEST(Chunks, CarryTheirHeadingPath) {
  const auto document = md("- top\n\n# A\n\n1. x\n2. y\n\n|h|\n|-|\n|c|\n\nafter\n\n## B\n\nin");
  const std::string table = "[A]\n| h |\n| --- |\n| c |\n";
  EXPECT_THAT(chunk_texts(document, Structural{512}),
              ElementsAre("- top\n", "[A]\n1. x\n1. y\n", table, "[A]\nafter\n", "[A > B]\nin\n"));
  EXPECT_THAT(chunk_texts(document, PerBlock{}),
              ElementsAre("- top\n", "[A]\n1. x\n2. y\n", table, "[A]\nafter", "[A > B]\nin"));

  const auto sheet = document_of({Sheet{"S", {Paragraph{"p"}, Section{"H", 1, {Paragraph{"q"}}}}}});
  EXPECT_THAT(chunk_texts(sheet, Default{}), ElementsAre("[Sheet: S]\np", "[H]\nq\n"));
}

TEST(Chunks, SentenceWindowsRepeatTheOverlap) {
  const auto document =
      md("It costs 3.5 in all, ok. The second one is here. And the third follows it.");
  EXPECT_THAT(chunk_texts(document, SentenceWindow{10, 0}),
              ElementsAre("It costs 3.5 in all, ok.", "The second one is here.",
                          "And the third follows it."));
  EXPECT_THAT(
      chunk_texts(document, SentenceWindow{10, 100}),
      ElementsAre("It costs 3.5 in all, ok.", "It costs 3.5 in all, ok.  The second one is here.",
                  "The second one is here.  And the third follows it."));
}

TEST(Projections, KeepWhatWasAskedForInsideItsSections) {
  const auto document =
      md("top\n\n# Intro\n\nplain\n\n$5 on 2024-01-02, $6\n\n## Payment\n\n"
         "|h|\n|-|\n|c|\n\n# 3. PAYMENT Terms\n\n- net");
  const std::string terms = "# 3. PAYMENT Terms\n\n- net\n";
  const std::string table = "# Intro\n\n## Payment\n\n| h |\n| --- |\n| c |\n";
  EXPECT_EQ(projected(document, Sections{{"Payment"}}), terms);
  EXPECT_EQ(projected(document, Keywords{{"payment", "TOP"}}), "top\n\n" + table + "\n" + terms);
  EXPECT_EQ(projected(document, Tables{}), table);
  EXPECT_EQ(projected(document, TextOnly{}), "top\n\n# Intro\n\nplain\n\n$5 on 2024-01-02, $6\n");
  EXPECT_EQ(projected(document, WithEntities{{"date"}}), "# Intro\n\n$5 on 2024-01-02, $6\n");
  EXPECT_EQ(projected(document, Preview{3}), "top\n\n# Intro\n\nplain\n\n$5 on 20...\n\n" + terms);
  EXPECT_EQ(projected(document, Preview{0}), "top\n\n# Intro\n\n# 3. PAYMENT Terms\n");
  EXPECT_EQ(projected(document, Structure{}),
            "# Intro\n\n[Entities: money, date]\n\n## Payment\n\n# 3. PAYMENT Terms\n");
}

TEST(Projections, FindClausesInALayoutTable) {
  Table table{{"", "№"}, std::vector<Row>(6, Row{cell::Text{"text"}})};
  EXPECT_EQ(projected(document_of({table}), Structure{}), "[Table: 2 cols x 6 rows]\n");
  table.headers[1] = "1.";
  EXPECT_EQ(projected(document_of({table}), Structure{}),
            "[Layout table: 2 cols x 6 rows. Use docx_read or doc_search for content.]\n");
  table.rows[1] = {cell::Empty{}, cell::Text{" СТАТЬЯ 1\r\nbody"}};
  table.rows[2] = {cell::Text{"2.1. " + repeat("я", 100)}};
  EXPECT_EQ(projected(document_of({table}), Structure{}),
            "## СТАТЬЯ 1\n\n## 2.1. " + repeat("я", 56) + "...\n");
}

}  // namespace
}  // namespace docproc
