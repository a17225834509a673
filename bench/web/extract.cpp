/*
 * Times the extraction of a page's text, from parsing to the final cut, against Gumbo's parse of
 * the same page alone. The page is made in memory from one numbered section repeated, so nothing
 * is fetched.
 */
#include <gumbo.h>

#include "bench/support/measure.h"
#include "tools/web/report.h"

namespace {

using namespace velmar_desktop::tools::web_extract;

constexpr int RUNS = 9;
constexpr std::size_t PAGE_BYTES = 2'000'000;
constexpr std::size_t BUDGET = 64'000;

// A format string: each {0} becomes the chapter's number, so any other brace in it would have to
// be doubled.
constexpr auto SECTION = R"(<section class="chapter"><h2>Chapter {0}</h2>
<p>A sturdy desk of <b>solid oak</b>, oiled by hand &amp; built to last. It is delivered within
ten days, and <a href="/terms/{0}">the terms</a> say what happens when it is not.</p>
<ul><li>Two drawers</li><li>Five years of warranty</li></ul><div class="share">Share this</div>
<table><tr><th>Item</th><th>Amount</th></tr><tr><td>Desk {0}</td><td>250 EUR</td></tr></table>
</section>
)";

void extract(const std::string& html) {
  const auto page = docproc::html::Document::parse(html).value();
  truncate_text(format_page(page, "https://shop.example/", "all", BUDGET), BUDGET);
}

void parse_with_gumbo(const std::string& html) {
  // The tree is freed within the timing, so repeated runs do not pile up memory.
  gumbo_destroy_output(&kGumboDefaultOptions, gumbo_parse(html.c_str()));
}

}  // namespace

int main() {
  std::string html = "<!doctype html><title>Desks</title><article>";
  // Stops at the first section that reaches PAGE_BYTES, so the page ends slightly above it.
  for (int i = 0; html.size() < PAGE_BYTES; ++i) html += fmt::format(SECTION, i);

  bench::report_ratio({"extract a 2 MB page", bench::median_ms(RUNS, [&] { extract(html); })},
                      {"Gumbo", bench::median_ms(RUNS, [&] { parse_with_gumbo(html); })}, 2);
}
