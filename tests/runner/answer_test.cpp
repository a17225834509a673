#include "chat.h"
#include "runner/answer/markdown.h"
#include "runner/answer/text.h"
#include "workspace/file_history.h"

namespace velmar_desktop::agent::runner {
namespace {

using namespace support;
using namespace testing;
using tools::doc_create::DocBlock;

struct Answer : DrivenChat {};

std::string block(const char* path, const char* format, const std::string& content) {
  return ParsedFileBlock{path, format, content}.to_text() + "\n\n";
}

const std::string REPORT = "# A\n## B\n### C\n" + std::string(3000, 'x');

TEST_F(Answer, FileBlocksBecomeFilesAndCardsAndFailuresAreTold) {
  const auto old_file = ws.write("reports/a.md", "the only copy");
  ws.write(ws.outside() / "x.csv", "mine");
  ws.link("reports/x.csv", ws.outside() / "x.csv");
  model.reply({.text = "Here.\n\n" + block("a.md", "md", "new") + block("n/b.xlsx", "xlsx", "1,2") +
                       block("c.docx", "docx", "# Title") + block("x.xlsx", "xlsx", "evil") +
                       block("../../up.md", "md", "up") + block("d.pdf", "pdf", "precious")});
  model.reply({.text = "Yes."});
  ASSERT_EQ(chat("Write"), "done");

  EXPECT_EQ(ws.read("reports/a.md"), "new");
  EXPECT_EQ(ws.read("reports/n/b.csv"), "1,2");
  EXPECT_EQ(ws.read(ws.outside() / "x.csv"), "mine");
  const auto backup = tools::file_history::list_file_history()->at(0);
  EXPECT_EQ(ws.read(backup.backup_path), "the only copy");
  // The conversation's, whose first version of a file is kept whatever follows.
  EXPECT_EQ(tools::file_history::read_manifest()->back().conversation_id, "c1");
  const auto cards = told("tool_result", "output");
  ASSERT_THAT(cards, SizeIs(3));
  EXPECT_EQ(json(cards[1])["mimeType"], "text/csv");
  EXPECT_EQ(json(cards[2])["sizeBytes"], ws.read("reports/c.docx")->size());
  EXPECT_THAT(streamed_text(),
              AllOf(HasSubstr("\n\n[Could not create ../../up.md: Path traversal"),
                    EndsWith("[Could not create d.pdf: Unsupported format: pdf]")));

  ASSERT_EQ(chat("Sure?"), "done");
  EXPECT_THAT(base::string_or(messages()[1]["content"][0], "text"),
              EndsWith("precious\n</file>\n\n[Files created:\n- a.md (md, 3 bytes)\n- n/b.xlsx "
                       "(xlsx, 3 bytes)\n- c.docx (docx, 7 bytes)\nContent saved to disk, omitted "
                       "from context.]"));
}

TEST_F(Answer, AFileMadeReadOnlyStaysUnwritten) {
  const auto kept = ws.write("signed.md", "signed");
  ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
  model.reply({.text = block("signed.md", "md", "forged")});
  ASSERT_EQ(chat("Write"), "done");
  EXPECT_EQ(ws.read("signed.md"), "signed");
  EXPECT_THAT(streamed_text(),
              HasSubstr("[Could not create signed.md: Error writing file: Permission denied]"));
}

TEST_F(Answer, NothingIsWrittenInReadOnlyMode) {
  model.always("/api/route", {{"output_format", "markdown"}});
  model.reply({.text = block("a.md", "md", "x")});
  model.reply({.text = REPORT});
  for (int i = 0; i < 2; ++i) ASSERT_EQ(chat("Write", {{"readOnly", true}}), "done");
  EXPECT_THAT(base::list_dir(ws.root()), Yields(ElementsAre(ws.root() / ".velmar")));
}

TEST_F(Answer, ALongReportIsSavedOnceAndTheNoteAboutItIsNoDirective) {
  model.always("/api/route", {{"output_format", "markdown"}});
  model.reply({.text = REPORT});
  model.reply({.repeat = true, .text = REPORT + "more"});
  for (int i = 0; i < 2; ++i) ASSERT_EQ(chat("Q3: Résumé & outlook!"), "done");

  const auto name = base::string_or(traced("auto_save_output").at(0), "filename");
  EXPECT_THAT(name, MatchesRegex("q3-résumé-outlook-[0-9]{8}\\.md"));
  EXPECT_EQ(ws.read(name), REPORT);
  EXPECT_THAT(model.requests(), SizeIs(3));
  EXPECT_THAT(base::string_or(messages(1)[2], "content"), HasSubstr("auto-saved to"));
  EXPECT_THAT(model.requests()[2].body, Not(HasSubstr("<user_directives>")));
}

TEST(AnswerText, OnlyAStructuredAnswerWithoutAClosingQuestionIsADocument) {
  const auto filler = std::string(3000, 'x');
  const std::pair<std::string, bool> cases[] = {
      {REPORT.substr(0, 3000), true},
      {REPORT.substr(0, 2999), false},
      {"## A\n## B\n - a\n|---|\n" + filler, true},
      {"## A\n## B\n - a\n #### C\n" + filler, false},
      {REPORT + "\nA chart? \n1\n2\n3\n4", false},
      {REPORT + "\nA chart?\n1\n2\n3\n4\n5", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(reads_like_a_document(text), expected);
}

TEST(AnswerText, BlocksOfAnyLengthAreTakenOutAndMalformedOnesStay) {
  const std::string huge(5'000'000, 'x');
  const auto parsed = parse_structured_output(
      "A\n\n" + block("a.md", "md", "\u00A0" + huge) +
      "\n<file format=\"md\" path=\"b\">b</file> <file path=\"c\" format=\"md\">open\n");
  ASSERT_THAT(parsed.files, SizeIs(1));
  EXPECT_TRUE(parsed.files[0].content == huge);
  EXPECT_EQ(parsed.text,
            "A\n\n<file format=\"md\" path=\"b\">b</file> <file path=\"c\" format=\"md\">open");
}

TEST(AnswerText, MarkdownBecomesDocumentBlocks) {
  const std::vector<DocBlock> expected = {
      {DocBlock::Heading{6, "# Deep"}}, {DocBlock::Table{{"", "Q1"}, {{"a", ""}}}},
      {DocBlock::Paragraph{"1) text"}}, {DocBlock::List{true, {"one", "two"}}},
      {DocBlock::List{false, {"dot"}}}, {DocBlock::List{false, {"apart"}}},
      {DocBlock::Table{{""}}},          {DocBlock::Heading{1, ""}}};
  EXPECT_EQ(
      parse_markdown_to_docblocks("####### Deep\r\n||Q1|\n|---|---|\n| a ||\n1) text\n1. one\n"
                                  " 22. two\n* dot\n\n- apart\n|\n#"),
      expected);
}

}  // namespace
}  // namespace velmar_desktop::agent::runner
