/*
 * Times the document pipeline on generated Markdown and HTML, beside its own speed on a tenth of
 * the input and beside cmark-gfm and Gumbo. The inputs are built once, by repeating a template
 * with rising numbers, and both sides of each comparison with another parser get the same text.
 * The first ratio tests growth: ten times the input may take twelve times as long, which leaves
 * little room for a step that is worse than linear.
 */
#include <cmark-gfm-core-extensions.h>
#include <fmt/core.h>
#include <gumbo.h>

#include "bench/support/measure.h"
#include "docproc/chunk/structural.h"
#include "docproc/extract/profile.h"
#include "docproc/html/selector.h"
#include "docproc/parse/markdown.h"
#include "docproc/render.h"

namespace {

using namespace docproc;

constexpr std::size_t MB = 1'000'000;
constexpr int RUNS = 5;

// The whole text is a format string, so a literal brace would have to be doubled.
constexpr auto CLAUSE = R"(## Clause {0}

The Supplier shall deliver the **goods** described in Section {0}.2 to the premises of the Customer
no later than March 5, 2024, and shall bear all costs of packing, carriage and insurance.

Invoice #INV-{0} for $1,{0}.50 is due on 2024-04-15, with interest of 4.5% after that day. Questions
go to billing@example.com or +1 555-123-4567.

Neither party is liable for a delay that it could not *reasonably* foresee or prevent, provided that
it tells the other party without undue delay and does what it can to limit the consequences.

- Delivery notes are signed by both parties
- Défauts are reported within ten days

| Item | Amount |
|---|---|
| Desk {0} | 250 EUR |

)";

constexpr auto CARD = R"(<div class="card wide"><a href="/item/{0}"><img src="{0}.jpg" alt=""></a>
<h3>Item {0}</h3><p>A sturdy desk of <b>solid oak</b>, oiled by hand &amp; built to last.</p>
<span class="price">${0}</span></div>
)";

// Only whole copies are added, so the text can exceed `bytes` by less than one copy. Counting from
// 100 makes the first amount $1,100.50, where 1 would give $1,1.50.
std::string filled(std::string_view pattern, std::size_t bytes) {
  std::string text;
  for (int i = 100; text.size() < bytes; ++i) text += fmt::format(fmt::runtime(pattern), i);
  return text;
}

void process(std::string_view text) {
  const auto document = parse::markdown::parse_markdown(text, {});
  chunk::structural::chunk(document, chunk::strategy::Default{});
  extract::profile::generate_profile(document, "a.md", text.size(), 0);
  // The highest possible token limit keeps the renderer from cutting the text short, so its time
  // covers the whole document.
  render::to_markdown(document, {.max_tokens = UINT64_MAX, .include_entities = true});
}

void parse_with_cmark(std::string_view text) {
  // The extensions are found by name below, which works only once they are registered.
  cmark_gfm_core_extensions_ensure_registered();
  auto* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const auto* extension : {"table", "strikethrough"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(extension));
  }
  cmark_parser_feed(parser, text.data(), text.size());
  // The finished tree belongs to the caller and is freed apart from its parser.
  cmark_node_free(cmark_parser_finish(parser));
  cmark_parser_free(parser);
}

void parse_with_gumbo(const std::string& page) {
  gumbo_destroy_output(&kGumboDefaultOptions, gumbo_parse(page.c_str()));
}

void parse_and_select(const std::string& page) {
  // The parsed page is a temporary that lives until the end of this statement, so nothing selected
  // from it may be kept.
  html::Document::parse(page).value().root().select(html::Selector("div.card > span.price"));
}

}  // namespace

int main() {
  const auto time = [](auto work, const std::string& input) {
    return bench::median_ms(RUNS, [&] { work(input); });
  };
  const auto parse = [](std::string_view text) { parse::markdown::parse_markdown(text, {}); };
  // The other sizes are multiples of this one, so the ratio of ten to one holds whatever size is
  // chosen.
  const auto mb = bench::sized(MB, MB / 20);
  const auto small = filled(CLAUSE, mb);
  const auto large = filled(CLAUSE, 10 * mb);
  const auto page = filled(CARD, 2 * mb);

  bench::report_ratio({"parse, chunk, profile and render 10 MB", time(process, large)},
                      {"1 MB", time(process, small)}, 12);
  bench::report_ratio({"parse 10 MB with entities", time(parse, large)},
                      {"cmark-gfm", time(parse_with_cmark, large)}, 10);
  bench::report_ratio({"parse and search a 2 MB page", time(parse_and_select, page)},
                      {"Gumbo", time(parse_with_gumbo, page)}, 2);
}
