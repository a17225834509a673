#include "documents/docx_writer/generate.h"

#include "documents/docx_writer/inline_markdown.h"
#include "documents/integrity/integrity.h"
#include "support/matchers.h"
#include "support/python.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::tools::doc_create {
namespace {

using namespace support;

std::string looks(std::string_view markdown) {
  std::string out;
  for (const auto& span : parse_inline(markdown)) {
    const auto look = fmt::format("{}{}{}{}", span.bold ? "b" : "", span.italic ? "i" : "",
                                  span.code ? "c" : "", span.link);
    out += look.empty() ? span.text : fmt::format("<{}:{}>", look, span.text);
  }
  return out;
}

TEST(InlineMarkdown, ReadsPairedMarksAndLeavesTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"a **b** *c* ***d***", "a <b:b> <i:c> <bi:d>"},
      {"**a *b***, *c **d** e*", "<b:a ><bi:b>, <i:c ><bi:d><i: e>"},
      {"`*x*` \\*y\\*", "<c:*x*> *y*"},
      {"2 * 3 * 4 **open a_b_c", "2 * 3 * 4 **open a_b_c"},
      {"[**a**](https://x.org/a_(b)) [b](file:///etc)",
       "<bhttps://x.org/a_(b):a> [b](file:///etc)"}};
  for (const auto& [markdown, expected] : cases) EXPECT_EQ(looks(markdown), expected);
}

TEST(GenerateDocx, WritesADocumentThatAnotherLibraryReads) {
  const std::vector<DocBlock> blocks = {
      {DocBlock::Heading{2, "Terms & <conditions>"}},
      {DocBlock::Paragraph{"Pay **now**\x01, see [this](https://x.org/?a=1&b=2)."}},
      {DocBlock::List{true, {"one", "two"}}},
      {DocBlock::Table{{"A"}, {{"1", "2"}, {}}}},
      {DocBlock::PageBreak{}},
      {DocBlock::List{true, {"again"}}}};
  const TempWorkspace ws;
  const auto path = ws.write("new.docx", generate_docx(blocks, "default", "Top", "Bottom").value());

  EXPECT_EQ(integrity::validate_docx(path).to_tool_warnings(), std::nullopt);
  EXPECT_EQ(python(R"(
import docx, sys
d = docx.Document(sys.argv[1])
print(d.paragraphs[0].style.name, d.paragraphs[0].text)
print([(r.text, r.bold) for r in d.paragraphs[1].runs][:3])
print([r.target_ref for r in d.part.rels.values() if r.is_external])
print(d.element.xpath('//w:numId/@w:val'), [[c.text for c in r.cells] for r in d.tables[0].rows])
print(d.sections[0].header.paragraphs[0].text, d.sections[0].footer.paragraphs[0].text)
)",
                   {path}),
            R"(Heading 2 Terms & <conditions>
[('Pay ', None), ('now', True), (', see ', None)]
['https://x.org/?a=1&b=2']
['1', '1', '2'] [['A', ''], ['1', '2'], ['', '']]
Top Bottom
)");
}

}  // namespace
}  // namespace velmar_desktop::tools::doc_create
