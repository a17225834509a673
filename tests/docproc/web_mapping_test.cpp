#include "base/text.h"
#include "docproc/extract/templates.h"
#include "docproc/extract/web_mapping/apply.h"
#include "docproc/extract/web_mapping/detail.h"
#include "docproc/extract/web_mapping/jsonld.h"
#include "docproc/extract/web_mapping/listing.h"
#include "docproc/extract/web_mapping/skeleton.h"
#include "documents.h"
#include "support/matchers.h"

namespace docproc::extract::web_mapping {
namespace {

using namespace testing_support;
using support::json;
using testing::ElementsAre;

constexpr auto URL = "https://shop.test/flats/list?from=a/b#top";

html::Document page(std::string_view markup) {
  return html::Document::parse(markup).value();
}

StructuredWebTemplate stored_and_loaded(StructuredWebTemplate proposal) {
  const auto store = templates::TemplateStore::create().value();
  proposal.url_pattern = "/flats/*";
  EXPECT_THAT(store.save_web_template("shop.test", proposal), support::Succeeds());
  auto loaded = store.load_web_template("shop.test", "/flats/*", proposal.context_hash).value();
  EXPECT_THAT(base::remove_tree(*base::home_dir() / ".velmar/templates"), support::Succeeds());
  return loaded;
}

html::Document shop_page(std::string_view content) {
  return page(fmt::format(R"(<!DOCTYPE html><html lang=en><head><title>Shop</title></head><body>
    <header><ul class=nav><li><a href=/>Home</a><li><a href=/a>Buy</a><li><a href=/b>Rent</a></ul>
    </header><div class=promo><span>From $1</span></div><main>{}</main></body></html>)",
                          content));
}

std::string cards(int first, int count) {
  std::string out;
  for (int i = first; i < first + count; ++i) {
    out += fmt::format(R"(<div class="md:w-1/2 card"> <img src="img/{0}.jpg" alt="">
      <h3><a href="/flat/{0}"> Flat {0} </a></h3><p class=blurb>A bright flat &amp; garden, no. {0}</p>
      <div><span>2 beds</span><span>€1.{0}00,50</span><span class=size>8{0} m2</span></div></div>)",
                       i);
  }
  return "<section class=grid>" + out + "</section>";
}

TEST(WebMapping, AListingLearnedOnOnePageReadsTheNext) {
  const auto learned =
      stored_and_loaded(auto_detect_listing(shop_page(cards(1, 4)), "Price: About, size").value());
  const auto result = apply_listing_template(shop_page(cards(5, 2)), learned, URL);
  EXPECT_TRUE(result.validation_passed);
  EXPECT_EQ(result.fields_extracted, 12U);
  EXPECT_EQ(Json(result.items.at(1)),
            json(R"({"title": "Flat 6", "link": "https://shop.test/flat/6",
    "image": "https://shop.test/flats/img/6.jpg", "price": 1600.5, "area": 86,
    "about": "A bright flat & garden, no. 6"})"));
  EXPECT_FALSE(apply_listing_template(shop_page(cards(5, 1)), learned, URL).validation_passed);
}

TEST(WebMapping, FindsTheLargestGroupOfLikeSiblings) {
  const std::string item = "<li><a href=x>t</a></li>";
  const std::string card = "<p class=c><a href=x>t</a></p>";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<ul id=1st>" + repeat(item, 3), "#\\31 st > li"},
      {"<ul id='' class=list>" + repeat(item, 4) + "</ul><div>" + repeat(card, 3), "ul.list > li"},
      {"<ul>" + repeat(item, 3) + "</ul><div>" + repeat(card, 3), "p.c"},
      {"<div>" + card + repeat(item, 3) + repeat(card, 2), "p.c"},
      {"<ul>" + repeat(item, 2) + "<li><a href=x>t</a>more</li>", "none"},
      {"<ul>" + repeat("<li><a href=x> </a><h3>$5</h3></li>", 3), "none"},
  };
  for (const auto& [markup, expected] : cases) {
    const auto found = auto_detect_listing(page(markup), {});
    EXPECT_EQ(found ? *found->container_selector : "none", expected) << markup;
  }

  const auto table = page("<table>" + repeat("<tr><td>7</td><td>1,250 USD</td></tr>", 3));
  EXPECT_EQ(Json(apply_listing_template(table, auto_detect_listing(table, {}).value(), URL).items),
            json(R"([{"price": 1250}, {"price": 1250}, {"price": 1250}])"));
}

TEST(WebMapping, ADetailPageLearnedOnOnePageReadsTheNext) {
  const auto flat = [](int n) {
    return shop_page(fmt::format(R"(<dl><dt>Open<dt>Year built:<dd>199{0}<dd>renovated
      <div><dt>Rooms</dt><dd> {0} </dd></div><dt>:<dd>x</dl>
      <table><tr><th>A<th>B<tr><th>C<td>1<td>2</table>
      <table><tr><th>Area (m²)<td>8{0}<tr><th>Floor<td>{0}th</table>)",
                                 n));
  };
  const auto learned = stored_and_loaded(auto_detect_detail(flat(4), {}).value());
  const auto result = apply_detail_template(flat(5), learned, URL);
  EXPECT_TRUE(result.validation_passed);
  EXPECT_EQ(
      Json(result.items),
      json(R"json([{"year_built": "1995", "rooms": "5", "area_(m²)": "85", "floor": "5th"}])json"));
  EXPECT_FALSE(auto_detect_detail(page("<dl><dt>a<dd>1<dt>b<dd>2<dt>B:<dd>3</dl>"), {}));
}

TEST(WebMapping, TransformsCleanAField) {
  const std::vector<std::tuple<WebTransform, std::string, Json>> cases{
      {ExtractNumber{}, "$1,299.00", 1299.0},
      {ExtractNumber{}, "-12,50 €", -12.5},
      {ExtractNumber{}, "10-20", "10-20"},
      {ExtractNumber{}, repeat("9", 400), nullptr},
      {AbsoluteUrl{}, "", "https://shop.test/flats/"},
      {AbsoluteUrl{}, "?page=2", "https://shop.test/flats/list?page=2"},
      {AbsoluteUrl{}, "#end", "https://shop.test/flats/list?from=a/b#end"},
      {AbsoluteUrl{}, "mailto:a@b.c", "mailto:a@b.c"},
      {AbsoluteUrl{}, "//cdn/x.png", "//cdn/x.png"},
      {ExtractFirstMatch{}, "4.5, 128 reviews", "128"},
      {ExtractFirstMatch{}, "no reviews yet", "no reviews"},
      {Chain{{Replace{"x", "1"}, ExtractNumber{}, Replace{"1", "2"}}}, "x2 kg", 12},
  };
  for (const auto& [transform, value, expected] : cases) {
    const StructuredWebTemplate mapping{
        .item_selectors = {{"v", {"a", "href", R"((\d+) reviews|no reviews)", transform}}}};
    const auto result = apply_detail_template(page("<a href='" + value + "'>"), mapping, URL);
    EXPECT_EQ(result.items.at(0).at("v"), expected) << value;
  }
}

TEST(WebMapping, ABadTemplateFindsNothingOrFailsValidation) {
  const auto text = repeat("a", 60) + "!";
  const auto links = page(repeat("<a class=card href=x>" + text + "</a>", 2000) + "<a class=card>");
  StructuredWebTemplate mapping{
      .container_selector = "a.card",
      .item_selectors = {{"slow", {"a", {}, "(a+)+$", ExtractFirstMatch{}}},
                         {"link", {"a", "href", {}, AbsoluteUrl{}}},
                         {"bad", {"a["}}}};
  const auto result = apply_listing_template(links, mapping, "https://shop.test");
  EXPECT_TRUE(result.validation_passed);
  EXPECT_EQ(result.items.size(), 2000U);
  EXPECT_EQ(result.items.at(0), (Item{{"slow", text}, {"link", "https://shop.test/x"}}));

  mapping.validation = {.required_fields = {"bad"}};
  EXPECT_FALSE(apply_listing_template(links, mapping, URL).validation_passed);
  mapping.container_selector = "a:nope";
  EXPECT_TRUE(apply_listing_template(links, mapping, URL).items.empty());
}

TEST(WebMapping, TemplatesAreReadStrictly) {
  const std::string text = R"(["n", "d", "p", "h", null, {"Detail": null}, "t", "Llm", 1, null,
    {"a": {"selector": "old"}, "a": ["s", null, null, {"Chain": ["Trim", {"Replace": ["x", "y"]}]}]},
    {"required_fields": [], "comment": 1}])";
  EXPECT_EQ(json(StructuredWebTemplate::from_json_text(text).value().to_json_pretty()), json(R"({
    "name": "n", "domain": "d", "url_pattern": "p", "context_hash": "h", "extract_hint": null,
    "page_type": "Detail", "created_at": "t", "source": "Llm", "version": 1,
    "container_selector": null, "validation": {"min_items": null, "required_fields": []},
    "item_selectors": {"a": {"selector": "s", "attribute": null, "pattern": null,
      "transform": {"Chain": ["Trim", {"Replace": {"old": "x", "new": "y"}}]}}}})"));
  for (const auto& [good, bad] :
       {std::pair(" 1, null", " 1.0, null"), std::pair("Llm", "llm"),
        std::pair("\"Trim\"", "\"Replace\""), std::pair("1}]", "1}] x")}) {
    EXPECT_FALSE(StructuredWebTemplate::from_json_text(base::replace_all(text, good, bad))) << bad;
  }
}

TEST(WebMapping, FlattensJsonLdAndNarrowsItByTheHint) {
  const auto shop = page(R"(<script type="application/ld+json">{broken</script>
    <script type="application/ld+json">{"@context": "c", "@graph": [{"@id": "only"}, "text",
      {"@type": "Product", "offers": {"Price": 30.0}, "sizes": [1, 2.5, "L"], "reviews": [{}]}]}</script>
    <script type="application/ld+json">[{"name": "Shop"}]</script>)");
  const auto all = extract_jsonld_structured(shop, "colour").value();
  EXPECT_EQ(base::dump(Json(all.items)),
            R"([{"@type":"Product","offers.Price":30.0,"reviews":[{}],"sizes":"1, 2.5, L"},)"
            R"({"name":"Shop"}])");
  EXPECT_EQ(all.page_type, PageType::Listing);

  const auto priced = extract_jsonld_structured(shop, "rating: PRICE").value();
  EXPECT_EQ(priced.fields_extracted, 4U);
  const auto stored = priced.to_template("d", "p", "h", "hint");
  EXPECT_EQ(std::tuple(stored.name, stored.context_hash, stored.page_type, stored.source),
            std::tuple("d_p", "h", PageType::Detail, TemplateSource::JsonLd));
  EXPECT_FALSE(extract_jsonld_structured(page("<script>{\"a\": 1}</script>"), {}));
}

TEST(WebMapping, OutlinesAPageForTheModel) {
  const auto shop = page("<div></div><ul id=m class='list wide'><li class=a> 9.99 € </li>" +
                         repeat("<li>é\n é</li>", 200) + "</ul>" + repeat("<script>x</script>", 3));
  EXPECT_EQ(compress_html_skeleton(shop, 2000),
            "<body>\n  <ul#m.list>\n    [x200] li.\n    (sample):\n      <li.a>[text:8]\n  </ul>\n"
            "</body>\n");
  EXPECT_EQ(compress_html_skeleton(shop, 6), "<body>\n[...]");
  EXPECT_THAT(extract_sample_texts(shop, "body > *", 3),
              ElementsAre("9.99 € " + repeat("é é", 98) + "...", "x"));
}

}  // namespace
}  // namespace docproc::extract::web_mapping
