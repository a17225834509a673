/*
 * Parses HTML pages and checks which elements CSS selectors pick from them. The elements of the
 * sample page carry numbers as text, so a joined string shows both the matches and their order.
 * Other tests cover selectors that must be refused, escaped ids, very deep pages and markup that
 * the parser gives up on.
 */
#include "base/text.h"
#include "docproc/html/selector.h"
#include "documents.h"
#include "support/matchers.h"

namespace docproc::html {
namespace {

using namespace testing_support;
using support::FailsWith;

std::string texts(Node scope, std::string_view selector) {
  return base::join(each(scope.select(Selector(selector)), &Node::text), " ");
}

TEST(Selectors, MatchInDocumentOrder) {
  const auto page = Document::parse(R"(<div id=top><P class="a  b" lang=en-GB>1</P><!-- c -->
      <span>2</span><p class=ab title='x y'>3</p><my-Tag><p>4</p></my-Tag></div><p>5</p>)")
                        .value();
  // Matches come in page order, not in that of the selector list. The comment and the blanks
  // between tags are no children, so span and my-tag are the second and fourth of the div.
  // Attribute names ignore case, their values only with the i flag.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"P", "1 3 4 5"},
      {"my-tag, .b.a", "1 4"},
      {"#top p", "1 3 4"},
      {"#top>p", "1 3"},
      {".a + *", "2"},
      {"span ~ * p, span~p", "3 4"},
      {"[title], [LANG|=en]", "1 3"},
      {"[title~=y][class^=a][class$='b'][title*=\" \"]", "3"},
      {"[class^=''], [lang=EN-gb]", ""},
      {"[ lang = EN-gb i ]", "1"},
      {"p:first-child", "1 4"},
      {"p:last-child", "4 5"},
      {"div > :nth-child(even)", "2 4"},
      {"div > :nth-child(-n + 2)", "1 2"},
      {"p:nth-of-type(2)", "3"},
      {"p:not(div > *, :not(:first-child))", "4"},
      {":scope > body > p", "5"},
  };
  for (const auto& [selector, expected] : cases) {
    EXPECT_EQ(texts(page.root(), selector), expected) << selector;
  }

  // Ancestors and siblings outside the scope are not seen, so "div p" finds nothing here. The
  // scope element itself can match, and counts as a first child although it is the fourth in the
  // page.
  const auto scope = page.root().descendants("my-tag").at(0);
  EXPECT_EQ(texts(scope, "div p, span ~ *"), "");
  EXPECT_EQ(texts(scope, "my-tag:first-child > p"), "4");
}

TEST(Selectors, ThatDoNotParseAreNone) {
  // The last two are refused for their size: the chain of "a " would be valid if short. The nested
  // :not( must fail without exhausting the stack.
  for (const auto& text : std::vector<std::string>{
           "", "a,", "> a", "a >", "#1", ".", "a[", "[a=1]", "[a='x]", "a:hover", "a::before", "a)",
           ":nth-child(x)", ":not(a", repeat(":not(", 100'000), repeat("a ", 100'000)}) {
    EXPECT_FALSE(Selector::parse(text)) << text.substr(0, 20);
  }
}

TEST(Selectors, ReadBackWhatWasEscaped) {
  for (const std::string id : {"md:flex", "w-1/2", "1st", "-1", "-", "a.b,c", "a b\tc", "é\\"}) {
    // The quotes mean that no id in the list may hold a single quote. The :last-child added below
    // must not be swallowed by an escape at the end of the id.
    const auto page = Document::parse("<i id=a></i><b id='" + id + "'>x</b>").value();
    EXPECT_EQ(texts(page.root(), "#" + Selector::escape(id) + ":last-child"), "x") << id;
  }
}

TEST(Html, KeepsTheTextOfAPageOfAnyDepth) {
  const auto page = Document::parse("\uFEFF" + repeat("<span>", 330'000) + "d\xFF&eacute;").value();
  EXPECT_EQ(page.root().text(), "d\uFFFDé");
  EXPECT_EQ(page.root().select(Selector("body span")).size(), MAX_DEPTH - 1);
  EXPECT_EQ(Document::parse("").value().root().child_elements().size(), 2U);
}

TEST(Html, RefusesMarkupThatStallsBloatsOrCrashesTheParser) {
  std::string reopened;
  // A new p closes the one before, but the open b elements are opened again inside it, so 10,000
  // short lines would grow to some 50 million elements. The differing ids matter: HTML reopens at
  // most three identical ones.
  for (int i = 0; i < 10'000; ++i) reopened += fmt::format("<p><b id={}>x", i);
  for (const auto& markup :
       {repeat("<div>", 400'000), reopened, repeat("<table><svg><select><desc><select><td>", 9)}) {
    EXPECT_THAT(Document::parse(markup), FailsWith("too complex")) << markup.substr(0, 20);
  }

  std::stop_source stop;
  stop.request_stop();
  // The same markup fails as too complex above; with a stop requested, the cancellation is
  // reported instead.
  EXPECT_THAT(Document::parse(repeat("<div>", 400'000), stop.get_token()), FailsWith(CANCELLED));
}

}  // namespace
}  // namespace docproc::html
