#include "docproc/extract/templates.h"

#include "base/record.h"
#include "base/text.h"
#include "docproc/extract/mapping.h"
#include "docproc/parse/csv.h"
#include "documents.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/temp_workspace.h"

namespace docproc::extract {
namespace {

using namespace mapping;
using namespace testing_support;
using enum templates::TemplateCategory;
using support::FailsWith;
using support::json;
using support::Succeeds;
using support::Yields;
using testing::ElementsAre;

std::string with_field(std::string_view source, std::string_view transform = "null") {
  return fmt::format(R"({{"name": "t", "fields": [["k", {}, {}, true]]}})", source, transform);
}

TEST(MappingFormat, WritesWhatItRead) {
  const auto text = base::dump_pretty(base::parse_record_json(R"({"name": "é", "doc_type": null,
    "fields": [
      {"key": "a", "source": {"TableCell": {"table_index": -1, "row": 1, "col": 2}},
       "transform": {"Chain": ["Trim", {"Chain": []}, {"Replace": {"old": "a", "new": "b"}}]},
       "required": true},
      {"key": "a", "source": {"TableRange": {"table_index": 0, "skip_header": true}},
       "transform": null, "required": false},
      {"key": "b", "source": {"KeyValue": {"key_pattern": "k", "delimiter": ":"}},
       "transform": {"ToDate": "%d"}, "required": false},
      {"key": "c", "source": {"AfterHeading": "h"}, "transform": "ToNumber", "required": false},
      {"key": "d", "source": {"Metadata": "m"}, "transform": "ToCurrency", "required": false}]})")
                                          .value());
  EXPECT_EQ(MappingTemplate::from_json_text(text).value().to_json_pretty(), text);
  EXPECT_EQ(MappingTemplate::from_json_value(json(text)).value().to_json_pretty(), text);
}

TEST(MappingFormat, RefusesEveryOtherShape) {
  const std::string source = R"({"Pattern": "x"})";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"5", "struct MappingTemplate"},
      {R"({"name": "a", "name": "b", "fields": []})", "duplicate field `name`"},
      {R"({"name": "a", "fields": [{"key": "k", "source": {"Pattern": ""}}]})", "`required`"},
      {with_field(R"("Pattern")"), "unit variant"},
      {with_field(R"({"Pattern": "x", "Metadata": "y"})"), "single key"},
      {with_field(R"({"TableCell": [0, 1.0, 0]})"), "expected i32"},
      {with_field(R"({"TableCell": [0]})"),
       "struct variant FieldSource::TableCell with 3 elements"},
      {with_field(source, R"("trim")"), "`ToDate`, `ToNumber`, `ToCurrency`, `Trim`, `Replace`"},
      {with_field(source, R"({"Trim": 1})"), "expected unit"},
      {with_field(source, repeat(R"({"Chain": [)", 70) + repeat("]}", 70)), ""},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_THAT(MappingTemplate::from_json_text(text), FailsWith(error)) << text;
  }

  const auto array_payload = with_field(source, R"({"Replace": ["a", "b"]})");
  EXPECT_THAT(MappingTemplate::from_json_text(array_payload), Succeeds());
  EXPECT_THAT(MappingTemplate::from_json_value(json(array_payload)), FailsWith("struct variant"));

  auto deep = json(with_field(source));
  auto* step = &deep["fields"][0][2];
  for (int i = 0; i < 50'000; ++i) step = &(*step)["Chain"][0];
  EXPECT_THAT(MappingTemplate::from_json_value(deep), FailsWith("recursion limit"));
}

TEST(Mapping, ReadsEverySource) {
  auto document =
      md("# Executive Summary\n\nInvoice 4711\n\nSum (USD): 10: 20\n\n" + repeat("a", 5000) + "!");
  document.nodes.push_back(parse::csv::parse_csv("a,b\nx,25%\n,yes,3", {}).nodes[0]);
  const MappingTemplate mapping{
      .fields = {
          {"whole", Pattern{R"(Invoice (\d+))"}, {}, true},
          {"named", Pattern{R"((?P<no>none)|(I)nvoice (?P<z>\d\d)(?P<a>\d+))"}},
          {"cell", TableCell{-1, -2, 1}},
          {"empty", TableCell{0, 1, 0}, {}, true},
          {"range", TableRange{0, true}},
          {"after", AfterHeading{"SUMMARY"}},
          {"line", KeyValue{"sum (usd)", ":"}, ToNumber{}},
          {"words", Metadata{"word_count"}},
          {"short_row", TableCell{0, 0, 2}, {}, true},
          {"broken", Pattern{"("}, {}, true},
          {"catastrophic", Pattern{"(a+)+$"}},
          {"title", Metadata{"title"}},
      }};
  const auto result = apply_template(document, mapping);
  EXPECT_EQ(Json(result.fields), json(R"({"whole": "Invoice 4711", "named": "47", "cell": 0.25,
    "empty": null, "range": [{"a": null, "b": true, "col_2": 3.0}], "after": "Invoice 4711",
    "line": 20.0, "words": 7})"));
  EXPECT_THAT(result.missing_fields, ElementsAre("short_row", "broken", "catastrophic", "title"));
  EXPECT_EQ(result.confidence, 0.5);
}

TEST(Mapping, GivesUpAPatternThatIsSlowAtEveryWord) {
  // No single word reaches the bound on work, but all together would take hours.
  const auto document = md(repeat(repeat("a", 20) + "! ", 500'000));
  const MappingTemplate mapping{.fields = {{"slow", Pattern{R"((\w+\s?)+$)"}}}};
  EXPECT_THAT(apply_template(document, mapping).missing_fields, ElementsAre("slow"));
}

TEST(Mapping, TransformsConvertOrLeaveAlone) {
  const std::vector<std::tuple<Transform, Json, std::string>> cases{
      {ToDate{"%d/%m/%Y"}, " 05/03/2024 ", R"("2024-03-05")"},
      {ToDate{"%d/%m/%Y"}, "30/02/2024", R"("30/02/2024")"},
      {ToNumber{}, "1 234,5", "1234.5"},
      {ToNumber{}, "1,234", "1234.0"},
      {ToNumber{}, "Nan", R"("Nan")"},
      {ToCurrency{}, "-$1,234.50", "-1234.5"},
      {ToCurrency{}, "Fee - 1.234,50 €.", "1234.5"},
      {ToCurrency{}, "free", R"("free")"},
      {Replace{"", "-"}, "aé", R"("-a-é-")"},
      {Chain{{Trim{}, Replace{"aa", "4"}, ToNumber{}, Trim{}}}, "\taa2 ", "42.0"},
      {Trim{}, 5, "5"},
  };
  for (const auto& [transform, input, expected] : cases) {
    EXPECT_EQ(base::dump(apply_transform(input, transform)), expected) << input;
  }
  const Chain explosive{std::vector<Transform>(20, Replace{"a", repeat("a", 100)})};
  EXPECT_EQ(base::dump(apply_transform("a", explosive)).size(), 1'000'002U);
}

class Store : public testing::Test {
 protected:
  void TearDown() override { EXPECT_THAT(base::remove_tree(root), Succeeds()); }

  const fs::path root = base::home_dir().value() / ".velmar/templates";
  const templates::TemplateStore store = templates::TemplateStore::create().value();
};

TEST_F(Store, PrefersALearnedTemplateThatReads) {
  ASSERT_THAT(store.save_template("t", {"built in"}, Builtin), Succeeds());
  ASSERT_THAT(store.save_template("t", {"learned", "memo"}, Learned), Succeeds());
  EXPECT_THAT(
      each(store.list_templates(),
           [](const auto& t) { return t.name + std::string(name(t.category)) + *t.doc_type; }),
      ElementsAre("tBuiltinmemo", "tLearnedmemo"));

  ASSERT_THAT(base::write_file_atomic(root / "learned/t.json", "{\"name\": \"\xFF"), Succeeds());
  EXPECT_EQ(store.load_template("t").value().name, "built in");
  EXPECT_THAT(store.delete_template("t", Learned), Yields(true));
  EXPECT_THAT(store.delete_template("t", Learned), Yields(false));

  for (const auto& bad : {std::string("../builtin/t"), std::string("t.json\0", 7)}) {
    EXPECT_FALSE(store.load_template(bad));
    EXPECT_THAT(store.save_template(bad, {}, Learned), FailsWith("invalid input: "));
    EXPECT_THAT(store.delete_template(bad, Builtin), FailsWith("invalid input: "));
  }
}

TEST_F(Store, AHugeTemplateIsPassedOver) {
  ASSERT_THAT(store.save_template("t", {"built in"}, Builtin), Succeeds());
  // A sparse file, as a command could leave one, that would not fit in memory.
  ASSERT_THAT(store.save_template("t", {"learned"}, Learned), Succeeds());
  fs::resize_file(root / "learned/t.json", std::uintmax_t{64} << 30);
  const auto loaded = support::in_small_child(
      [&] { return store.load_template("t").value_or(MappingTemplate{"none"}).name; });
  EXPECT_EQ(loaded, "built in");
}

TEST_F(Store, InstallsBuiltInsOnceAndTheyExtract) {
  const auto shipped = support::source_dir() / "resources/templates";
  EXPECT_THAT(store.install_builtins(root / "missing"), Yields(0U));
  EXPECT_THAT(store.install_builtins(shipped), Yields(2U));
  EXPECT_THAT(store.install_builtins(shipped), Yields(0U));

  const auto extract = [&](std::string_view name, std::string_view text) {
    return Json(apply_template(md(text), store.load_template(name).value()).fields);
  };
  EXPECT_EQ(
      extract("invoice",
              "# Invoice\n\nInvoice No. INV-042\n\nDue date: 2024-04-04\n\nDate: March 5, 2024"
              "\n\nBill to: ACME\n\n|Item|Total|\n|-|-|\n|2 desks|1,000|\n\n"
              "Subtotal: $1,000.00\n\nVAT (20%): $200\n\nTotal due: 1.200,50 EUR"),
      json(R"({"invoice_number": "INV-042", "invoice_date": "2024-03-05",
              "due_date": "2024-04-04", "bill_to": "ACME", "subtotal": 1000, "tax": 200,
              "total": 1200.5, "line_items": [{"Item": "2 desks", "Total": "1,000"}]})"));
  EXPECT_EQ(extract("contract",
                    "Effective as of 1 June 2024, between Acme Inc. and Jane Doe.\n\n"
                    "# 2. Payment\n\nNet 30.\n\nIt is governed by the laws of England."),
            json(R"({"parties": "Acme Inc. and Jane Doe", "effective_date": "2024-06-01",
              "payment_terms": "Net 30.", "governing_law": "England"})"));
}

TEST_F(Store, KeepsWebTemplatesInsideTheirDomainFolder) {
  using namespace web_mapping;
  const StructuredWebTemplate stored{.url_pattern = "/Straße 5__/*", .context_hash = "default"};
  for (const auto& [domain, folder] : {std::pair("a b", "a_b"), std::pair("..", "_")}) {
    ASSERT_THAT(store.save_web_template(domain, stored), Succeeds());
    EXPECT_TRUE(store.load_web_template(domain, stored.url_pattern, "default"));
    for (int i = 0; i < 2; ++i) {
      EXPECT_THAT(store.invalidate_web_template(domain, stored.url_pattern, "default"), Succeeds());
    }
    EXPECT_FALSE(store.load_web_template(domain, stored.url_pattern, "default"));
    EXPECT_TRUE(base::is_file(root / "web" / folder / "_Straße_5__default.json.bak"));
  }
  EXPECT_THAT(each(std::vector<Hint>{{}, "", "ab", "price"}, compute_context_hash),
              ElementsAre("default", "00000000", "00000c3f", "05bddf09"));
}

}  // namespace
}  // namespace docproc::extract
