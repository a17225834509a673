/*
 * Packs small bodies of document markup into .docx files, parses and renders them, and compares
 * the text that comes out. The fixture holds the side parts, and a test adds to them or replaces
 * them before it calls write(), which packs what is there at that moment. text() goes from a body
 * to its rendered text and serves where the closing summary is of no interest. The last tests turn
 * to the search's own extraction, once with a plain text file that changes its size while it is
 * read.
 */
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "base/text.h"
#include "base/zip.h"
#include "documents/docx/parser.h"
#include "documents/docx/renderer.h"
#include "documents/text/extract.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::tools::docx {
namespace {

using namespace support;
using namespace models;

// The text goes in unescaped, so a case can hold entities, and a literal ampersand has to be
// written as one.
std::string run(std::string_view text) {
  return fmt::format("<w:r><w:t>{}</w:t></w:r>", text);
}
std::string paragraph(std::string_view content) {
  return fmt::format("<w:p>{}</w:p>", content);
}
std::string cell(std::string_view text, std::string_view properties = "") {
  return fmt::format("<w:tc><w:tcPr>{}</w:tcPr>{}</w:tc>", properties, paragraph(run(text)));
}

class Docx : public testing::Test {
 protected:
  // Adds the body to a copy of parts, so a test can write several bodies in turn without earlier
  // ones piling up. The name stays the same: read one before writing the next.
  fs::path write(const std::string& body) {
    auto entries = parts;
    entries.push_back(
        {"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>"});
    return ws.write("a.docx", *base::write_zip(entries));
  }

  /// Without the closing summary.
  std::string text(const std::string& body, const DocxReadConfig& config = {}) {
    // value() throws on a failed parse and so fails the calling test. The last match is cut, so a
    // similar line within the body stays.
    const auto all = renderer::render(parser::parse_docx(write(body), config).value(), config);
    return all.substr(0, all.rfind("\n[Document"));
  }

  TempWorkspace ws;
  std::vector<base::ZipEntry> parts = {
      {"word/_rels/document.xml.rels",
       R"(<R><Relationship Id="link" Target="http://x/?a=1&amp;b=2"/>
         <Relationship Id="img" Target="media/i.png"/></R>)"}};
};

TEST_F(Docx, ReadsTheProseOfAParagraphAndNothingElse) {
  const auto box = paragraph(R"(<w:pPr><w:pStyle w:val="Title"/></w:pPr>)" + run("box"));
  // An unknown entity leaves nothing. Tab and page break together give one space, and a field's
  // instruction is no text. Blanks at the ends of a link's text move outside its brackets. Of the
  // three boxes the Fallback's is dropped, and their Title style does not reach the outer
  // paragraph. The style within pPrChange does not count, so Heading2 holds, and outline level 9
  // is body text.
  const std::pair<std::string, std::string> cases[] = {
      {run("Hello") + run(" ") + run("a &amp; b") + run("&nope;"), "Hello a & b"},
      {R"(<w:r><w:t>10</w:t><w:noBreakHyphen/><w:t>12</w:t><w:tab/><w:br w:type="page"/><w:t>a</w:t>
          <w:cr/><w:instrText>PAGEREF</w:instrText><w:t>b</w:t></w:r>)",
       "10-12 a\nb"},
      {run("see") + R"(<w:hyperlink r:id="link">)" + run(" it ") + "</w:hyperlink>" + run("now"),
       "see [it](http://x/?a=1&b=2) now"},
      {R"(<w:r><w:drawing><wp:align>center</wp:align><a:blip r:embed="img"><a:ext/></a:blip>
          </w:drawing></w:r>)",
       "[image: i.png]"},
      {run("before") + "<w:r><mc:Choice>" + box + box + "</mc:Choice><mc:Fallback>" + box +
           "</mc:Fallback><w:t>after</w:t></w:r>",
       "before\nbox\nbox\nafter"},
      {R"(<w:pPr><w:pStyle w:val="Heading2"/><w:pPrChange><w:pPr><w:pStyle w:val="Title"/></w:pPr>
          </w:pPrChange></w:pPr>)" +
           run("h"),
       "## h"},
      {R"(<w:pPr><w:outlineLvl w:val="9"/></w:pPr>)" + run("body"), "body"}};
  for (const auto& [content, expected] : cases) {
    EXPECT_EQ(text(paragraph(content)), expected + "\n\n") << content;
  }
  EXPECT_EQ(text("<w:sdt><w:sdtPr>" + paragraph(run("no")) + "</w:sdtPr><w:sdtContent>" +
                 paragraph(run("yes")) + "</w:sdtContent></w:sdt>"),
            "yes\n\n");
}

TEST_F(Docx, AppliesTrackedChangesInParagraphsAndCells) {
  const auto changed = paragraph("<w:del><w:r><w:delText>100</w:delText></w:r></w:del><w:moveTo>" +
                                 run("120") + "</w:moveTo>");
  // 100 is deleted and 120 moved in: Accepted keeps the outcome, Raw marks both, and Skip joins
  // both without marks.
  const std::pair<TrackChangesMode, const char*> cases[] = {
      {TrackChangesMode::Accepted, "120"},
      {TrackChangesMode::Raw, "{-100-}{+120+}"},
      {TrackChangesMode::Skip, "100120"}};
  for (const auto& [mode, expected] : cases) {
    EXPECT_EQ(text(changed + "<w:tbl><w:tr><w:tc>" + changed + "</w:tc></w:tr></w:tbl>",
                   {.track_changes = mode}),
              fmt::format("{0}\n\n| {0} |\n|---|\n\n", expected));
  }
}

TEST_F(Docx, ResolvesStylesAndNumbering) {
  // Child stands before its Base, so the order of the styles must not matter. Toc would inherit
  // heading 3, but its own level 9 makes it body text. Loop is based on itself, and the lookup
  // must still end.
  parts.push_back({"word/styles.xml", R"(<s>
    <style type="paragraph" styleId="Child"><basedOn val="Base"/></style>
    <style type="paragraph" styleId="Base"><name val="heading 3"/></style>
    <style type="paragraph" styleId="Toc"><basedOn val="Base"/><outlineLvl val="9"/></style>
    <style type="paragraph" styleId="Loop"><basedOn val="Loop"/></style></s>)"});
  // numId 2 leads to abstractNum 7, which defines level 1 alone: that item is numbered and
  // indented by two spaces. numId 9 leads nowhere and falls back to a bullet.
  parts.push_back({"word/numbering.xml", R"(<n><abstractNum abstractNumId="7"><lvl ilvl="1">
    <numFmt val="decimal"/></lvl></abstractNum><num numId="2"><abstractNumId val="7"/></num></n>)"});
  std::string body;
  for (const auto* properties :
       {R"(<pStyle val="Child"/>)", R"(<pStyle val="Toc"/>)", R"(<pStyle val="Loop"/>)",
        R"(<numPr><ilvl val="1"/><numId val="2"/></numPr>)",
        R"(<numPr><ilvl val="0"/><numId val="9"/></numPr>)"}) {
    body += paragraph(fmt::format("<pPr>{}</pPr>{}", properties, run("x")));
  }
  EXPECT_EQ(text(body), "### x\n\nx\n\nx\n\n  1. x\n- x\n");
}

TEST_F(Docx, MergesCellsByGridColumnAndFoldsNestedTables) {
  // The span of 5 belongs to the inner table and must not shift the outer columns. "tall" is the
  // second cell of its row but lies in the third grid column, as "wide" takes two. Its
  // continuation is the third cell of the next row, so the two meet when counted by grid column,
  // not by position.
  const auto inner = "<w:tbl><w:tr>" + cell("in", R"(<w:gridSpan w:val="5"/>)") + "</w:tr></w:tbl>";
  EXPECT_EQ(
      text("<w:tbl><w:tr>" + cell("wide", R"(<w:gridSpan w:val="2"/>)") +
           cell("tall", R"(<w:vMerge w:val="restart"/>)") + "</w:tr><w:tr>" + cell("a") + "<w:tc>" +
           paragraph(run("out")) + inner + "</w:tc>" + cell("", "<w:vMerge/>") + "</w:tr></w:tbl>"),
      "[table]\n[row]\n[cell colspan=2] wide\n[cell rowspan=2] tall\n"
      "[row]\n[cell] a\n[cell] out\nin\n[/table]\n\n");
}

TEST_F(Docx, ListsNotesAndCommentsWhenReadDeep) {
  const auto two = paragraph(run("one")) + paragraph(run("two"));
  parts.push_back({"word/footnotes.xml", R"(<f><footnote id="0">)" + two +
                                             R"(</footnote><footnote id="1">)" + two +
                                             "</footnote></f>"});
  parts.push_back({"word/endnotes.xml", R"(<e><endnote id="1">)" + two + "</endnote></e>"});
  parts.push_back({"word/comments.xml",
                   R"(<c><comment id="1" author="R&amp;D" date="2024-03-01T10:00:00Z">)" + two +
                       R"(</comment><comment id="2" author="A">)" + two + "</comment></c>"});
  // The body refers to one endnote and one footnote, and the summary counts both as footnotes,
  // hence 2. Footnote 0 has no reference and is not listed. The paragraphs of a note or comment
  // are joined by a space, and a comment's time is cut to the day.
  const auto path = write(
      paragraph(run("t") + R"(<r><endnoteReference id="1"/><footnoteReference id="1"/></r>)"));
  const auto deep = DocxReadConfig::deep();
  EXPECT_EQ(renderer::render(*parser::parse_docx(path, deep), deep),
            "t[^en1][^1]\n\n\n[^en1]: one two\n[^1]: one two\n\n> Comment (A): one two\n\n"
            "> Comment (R&D, 2024-03-01): one two\n\n"
            "\n[Document: 1 paragraphs, 2 footnotes, 2 comments. Complete.]\n");
}

TEST_F(Docx, SaysWhatIsWrongWithAFile) {
  EXPECT_THAT(parser::parse_docx(ws.root() / "none", {}), FailsWith("IO error: "));
  EXPECT_THAT(parser::parse_docx(ws.write("t", "text"), {}), FailsWith("Not a ZIP archive: "));
  EXPECT_THAT(parser::parse_docx(ws.write("z", *base::write_zip(parts)), {}),
              FailsWith("Missing word/document.xml"));
  EXPECT_THAT(parser::parse_docx(write("<w:p><w:r></w:x></w:p>"), {}),
              FailsWith("Corrupted XML in word/document.xml: "));
}

TEST_F(Docx, CannotBeMadeToFillMemoryByRepeatingALongText) {
  const std::string long_text(1 << 20, 'x');
  const auto often = [](std::string_view element) {
    return base::join(std::vector(200, element), "");
  };
  parts = {{"word/_rels/document.xml.rels",
            R"(<R><Relationship Id="long" Target=")" + long_text + R"("/></R>)"},
           {"word/footnotes.xml", R"(<footnote id="1">)" + run(long_text) + "</footnote>"}};
  const std::string link = R"(<hyperlink id="long"></hyperlink>)";
  // Each body names the 1 MiB target 200 times, so a small file would grow to 200 MiB of text.
  // Links in one paragraph, links spread over paragraphs and images in a cell must all run into
  // the limit.
  for (const auto& body :
       {paragraph(often(link)), often(paragraph(link)),
        "<tbl><tr><tc>" + often(R"(<blip embed="long"/>)") + "</tc></tr></tbl>"}) {
    EXPECT_THAT(parser::parse_docx(write(body), {}), FailsWith("too large"));
  }
  // Repeated references stay cheap: 200 short marks and the note's text once, a little over 1 MiB
  // in all.
  const auto references = paragraph(often(R"(<footnoteReference id="1"/>)"));
  EXPECT_LT(text(references, DocxReadConfig::deep()).size(), 2 * long_text.size());
}

TEST_F(Docx, GivesItsBareTextForSearching) {
  // Runs join without a gap, empty paragraphs give no line, and the mismatched tag ends the
  // reading: what came before it is kept, "lost" is not.
  const auto path = write(paragraph(run("Hel") + run("lo") + run(" ") + run("&bad;") + run("you")) +
                          "<w:p/><w:p></w:p>" + paragraph(run(std::string(3000, 'x'))) + "<a></b>" +
                          paragraph(run("lost")));
  EXPECT_THAT(search::extract::extract_full_text(path),
              Yields("Hello you\n" + std::string(3000, 'x') + "\n"));
  // The full text has 10 + 3000 + 1 = 3011 bytes, so this shorter form must cut it.
  EXPECT_EQ(search::extract::extract_text(path)->size(), 2000);
}

// A command beside may make the file any size between the check of its size and its read.
TEST(TextFiles, AreReadNoFurtherThanTheSizeChecked) {
  const TempWorkspace ws;
  const auto path = ws.write("notes.txt", "short");
  const auto file = base::File::open(path, O_WRONLY).value();
  // Swings the file between 1 TiB and its 5 bytes, so that a read can meet a size other than the
  // one checked. Declared after file, the thread is stopped and joined before the descriptor
  // closes.
  std::jthread grower([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      EXPECT_EQ(::ftruncate(file.descriptor(), off_t{1} << 40), 0);
      EXPECT_EQ(::ftruncate(file.descriptor(), 5), 0);
    }
  });
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
       std::chrono::steady_clock::now() < end;) {
    // A failed read is fine here, as the size may be caught at its peak. What counts is that a
    // successful one stays within 512 MiB.
    const auto text = search::extract::extract_full_text(path);
    if (text) {
      EXPECT_LE(text->size(), std::size_t{512} << 20);
    }
  }
}

}  // namespace
}  // namespace velmar_desktop::tools::docx
