/*
 * Feeds small documents to the extract, compare and research functions and compares what they
 * find. Most inputs are markdown parsed by md; sheets and bare nodes are put together by hand.
 * Results are usually flattened to strings, so one expectation covers content and order together.
 * The research tests name documents by the labels that labelled gives them, so moving an input
 * text changes the expected strings.
 */
#include "docproc/compare/similarity.h"
#include "docproc/extract/auto_detect.h"
#include "docproc/extract/classify.h"
#include "docproc/extract/profile.h"
#include "docproc/extract/version.h"
#include "docproc/parse/csv.h"
#include "docproc/research/batch.h"
#include "docproc/research/cross_check.h"
#include "docproc/research/references.h"
#include "docproc/research/timeline.h"
#include "documents.h"
#include "support/matchers.h"

namespace docproc {
namespace {

using namespace model;
using namespace testing_support;
using extract::profile::DocProfile;
using support::FailsWith;
using testing::ElementsAre;
using testing::Pair;

/// Labelled "d0", "d1" and so on.
std::vector<LabelledDocument> labelled(const std::vector<std::string>& texts) {
  std::vector<LabelledDocument> documents;
  for (const auto& text : texts) {
    // The size is read before the document is added, so the number in a label is the document's
    // index.
    documents.push_back(
        {fmt::format("d{}", documents.size()), std::make_shared<ParsedDocument>(md(text))});
  }
  return documents;
}

TEST(Classify, JudgesTypeAndLanguageByTheBeginning) {
  // The contract sentence counts when it comes first but not behind three headings. Language is
  // judged apart from type: the Japanese line has a language and no type, the invoice the reverse.
  // Kana next to Han characters gives ja, Han alone zh.
  const std::vector<std::pair<ParsedDocument, std::string>> cases{
      {md("Invoice No. 5, Subtotal 100, Tax 20"), "invoice invoice - 0.9"},
      {md("The Agreement of the parties, whereas"), "contract contract en 0.9"},
      {md("# a\n# b\n# c\n\nThe Agreement of the parties, whereas"), "unknown - - 0"},
      {md("# Introduction\n# Findings\n\nэто не так и все"), "report report ru 0.8"},
      {md("Dear Sir, der Brief und regards"), "letter - de 0.7"},
      {md("これは日本語の文章です"), "unknown - ja 0"},
      {md("这是一份中文合同文件"), "unknown - zh 0"},
      {document_of({Sheet{"S", {Table{}}}}), "spreadsheet - - 0.8"},
      {document_of({Paragraph{"p"}, Table{}}), "unknown - - 0"},
  };
  for (const auto& [document, expected] : cases) {
    const auto found = extract::classify::classify(document);
    EXPECT_EQ(fmt::format("{} {} {} {}", found.doc_type, found.doc_subtype.value_or("-"),
                          found.language.value_or("-"), found.confidence),
              expected);
  }
}

TEST(Profile, CondensesADocumentAndReadsBackStrictly) {
  // ACME occurs twice and leads the key terms. Of the sheet's two tables, the second supplies the
  // headers and the column count; with the markdown table they make the three in total_tables.
  auto document =
      md("# Fees\n\nThe EU ЕС pays ACME $5 on 2024-01-15.\n\n- ACME 3MX\n\n## Sub\n\n|h|\n|-|\n");
  document.nodes.emplace_back(Sheet{"S", {Table{{"old"}}, Table{{"a", "b"}, {{}}}}});
  const auto profile = extract::profile::generate_profile(document, "a.md", 7, -1);
  const auto text = profile.to_json_pretty();
  EXPECT_EQ(support::json(text), support::json(R"({
    "path": "a.md", "format": "markdown", "size_bytes": 7, "modified_at": -1, "doc_type": "unknown",
    "doc_subtype": null, "language": null, "confidence": 0.0,
    "sections": [
      {"heading": "Fees", "level": 1, "token_count": 12, "has_tables": false,
       "entity_types": ["date", "money"]},
      {"heading": "Sub", "level": 2, "token_count": 0, "has_tables": true, "entity_types": []}],
    "total_sections": 2, "total_tables": 3, "total_pages": 0, "total_tokens": 21,
    "entities": [{"entity_type": "money", "value": "$5"},
                 {"entity_type": "date", "value": "2024-01-15"}],
    "key_terms": ["ACME", "Fees", "ЕС", "3MX", "Sub", "Sheet"],
    "sheets": [{"name": "S", "rows": 1, "columns": 2, "headers": ["a", "b"]}],
    "version_group": null})"));
  // The comparison of parsed JSON does not see key order, indentation or how a zero is written, so
  // these are checked on the text.
  EXPECT_THAT(text, testing::StartsWith("{\n  \"path\": \"a.md\",\n  \"format\""));
  EXPECT_THAT(text, testing::HasSubstr("\"confidence\": 0.0,"));
  EXPECT_TRUE(DocProfile::from_json_text(text) == profile);
  // Dropping the opening brace and putting a new start in front makes "path" appear twice.
  EXPECT_THAT(DocProfile::from_json_text("{\"path\": \"\"," + text.substr(1)),
              FailsWith("duplicate field `path`"));
  // The number in the message is that of the top-level keys in the JSON above, so a new field
  // changes it.
  EXPECT_THAT(DocProfile::from_json_text("[]"), FailsWith("struct DocProfile with 17 elements"));
}

TEST(Profile, TakesOnlyTheFirstEntities) {
  const auto count = [](const std::string& text) {
    return extract::profile::generate_profile(md(text), "", 0, 0).entities.size();
  };
  EXPECT_EQ(count(repeat("$1 ", 80)), 50U);
  // The letter takes two bytes in UTF-8, so $1 is found behind 9,980 bytes but only 4,990
  // characters, while $2, behind 5,005 characters, is not. The limit therefore counts characters.
  EXPECT_EQ(count(repeat("я", 4990) + " $1 " + repeat("я", 10) + " $2"), 1U);
}

TEST(Versions, GroupNamesThatDifferInSuffixes) {
  // Folder, case, extension and several suffixes in a row are ignored, and both ways of writing
  // the date lead to "q3". "offer_revision" is no version of "offer", and the two dot names form
  // no group.
  const std::vector<std::string> paths{"a/Offer_v1.docx",
                                       "offer_final_V2.pdf",
                                       "q3_20240115.xlsx",
                                       "q3_2024-01-15",
                                       "offer_revision.md",
                                       ".a",
                                       ".b"};
  EXPECT_THAT(extract::version::detect_version_groups(paths),
              ElementsAre(Pair("offer", ElementsAre(paths[0], paths[1])),
                          Pair("q3", ElementsAre(paths[2], paths[3]))));
}

TEST(Hints, ComeFromLinesTablesAndRepeatedSheets) {
  // Column 1 holds 1, 2% and 3 and counts as numeric. Column 2 has a gap among its three data rows
  // and does not.
  const auto table =
      parse::csv::parse_csv("a,b,c\nx,1,1\ny,2%,\nz,3,1\nGrand Total,,", {}).nodes[0];
  // A pair is split at the first separator, so "État - 1 - 2" keeps "1 - 2" as its value. The line
  // that starts with a small letter and the one without a value give no pair.
  const auto hints = extract::auto_detect::auto_detect(document_of(
      {Sheet{"Q1", md("# A\n\n```\nnote: no\nÉtat - 1 - 2\nRatio:\n```\n# B\n\nFee: $5").nodes},
       Sheet{"Q2", {Section{"A"}, Section{"B", 1, {table}}}}}));
  EXPECT_THAT(each(hints.key_value_pairs,
                   [](const auto& p) { return p.path.to_string() + "/" + p.key + "=" + p.value; }),
              ElementsAre("Sheet: Q1 > A/État=1 - 2", "Sheet: Q1 > B/Fee=$5"));
  EXPECT_EQ(hints.entities.at(0).path.to_string(), "Sheet: Q1 > B");
  EXPECT_THAT(hints.table_hints.at(0).numeric_columns, ElementsAre(1));
  EXPECT_TRUE(hints.table_hints.at(0).has_total_row);
  EXPECT_THAT(hints.structural_patterns.at(0).headings, ElementsAre("A", "B"));
  EXPECT_EQ(hints.structural_patterns.at(0).occurrences, 2U);
}

TEST(Similarity, WeighsWordPairsEntitiesAndHeadings) {
  using compare::similarity::similarity;
  EXPECT_EQ(similarity(md(""), md("")), 1);
  EXPECT_EQ(similarity(md("one"), md("One")), 1);
  // The texts share no words, but entities and headings, absent on both sides, count as equal and
  // bring half of the score.
  EXPECT_EQ(similarity(md("one"), md("two")), 0.5);
  EXPECT_EQ(similarity(md("# a\n\n$5"), md("# A\n\n- $5")), 0.8);
  // Case is ignored but the full stop stays on its word. The pairs are "payment is" and "is due"
  // against "payment is" and "is due.", one shared out of three, which adds 0.5 / 3.
  EXPECT_DOUBLE_EQ(similarity(md("Payment is due"), md("payment is due.")), 0.5 + 0.5 / 3);
}

TEST(Timeline, OrdersTheSentencesAroundDates) {
  // Events are sorted by date across documents, so May 3 follows both of March 15. The points in
  // $1,200.50 and 1.5% end no sentence, and 1/2/24 yields no event. The last sentence has the same
  // verb as "Met 2024-03-15" and gets its type from the heading.
  const auto events = research::timeline::extract_timeline(
      labelled({"Signed May 3, 2024. Pay $1,200.50 by 2024-03-15 at 1.5%. On 1/2/24 nothing.",
                "Met 2024-03-15\n\n# Termination\n\nMet 2025-01-01."}));
  EXPECT_THAT(
      each(events,
           [](const auto& e) {
             return fmt::format("{} {} {} {}", e.source, e.event_type.to_string(),
                                e.section.value_or("-"), e.description);
           }),
      ElementsAre("d0 Deadline - Pay $1,200.50 by 2024-03-15 at 1.5%.",
                  "d1 Custom(\"event\") - Met 2024-03-15", "d0 Signed - Signed May 3, 2024.",
                  "d1 Termination Termination Met 2025-01-01."));
}

TEST(References, LinkIdentifiersSharedValuesAndVersions) {
  // The repeated $500 is listed twice in the evidence. The last two texts share a single date,
  // which makes no SharedEntities edge, and the two empty documents are not linked as versions
  // although similarity rates such a pair 1.
  const auto graph = research::references::build_reference_graph(
      labelled({"see ABC-77 for $500 and $500", "Contract ABC-77 is $500", "", "",
                "alone on May 5, 2024", "alone on May 5, 2024"}));
  EXPECT_THAT(each(graph.edges,
                   [](const auto& e) {
                     return fmt::format("{}>{} {} {}", e.from, e.to, name(e.relation), e.evidence);
                   }),
              ElementsAre("1>0 ExplicitReference Reference 'ABC-77' found in both documents",
                          "0>1 SharedEntities Shared entities: $500, $500",
                          "4>5 Version Similarity: 100.0%"));
}

TEST(CrossCheck, SortsOutcomesIntoPassesFailuresAndWarnings) {
  using namespace research::cross_check;
  const auto documents = labelled({"# Top\n## Fee\n\n$1,500 or $99.50\n# Law\n\nsame",
                                   "# Top\n## Fee\n\n$100\n# Law\n\nsame", "$1,500"});
  // 99.5 and 100 differ by exactly 0.5, which the first tolerance still accepts. The money check
  // compares the documents in pairs and so gives one pass and two failures. The date check finds
  // no dates and reports nothing.
  const std::vector<CrossCheck> checks{
      AmountsMatch{.tolerance = 0.5}, AmountsMatch{.tolerance = 0.01}, DatesOrdered{},
      TextMatches{"LAW", "law"},      TextMatches{"fee", "fee"},       TextMatches{},
      TextMatches{"none", "law"},     EntitiesMatch{"money"},          EntitiesMatch{"date"}};
  const auto result = cross_check(documents, checks);
  EXPECT_THAT(
      each(result.passes, &CheckPass::detail),
      ElementsAre("Amount 99.5 matches 100 (tolerance: 0.5)", "Sections 'LAW' and 'law' match",
                  "Documents d0 and d2 share 1 'money' entities"));
  EXPECT_EQ(result.failures.at(0).actual, "Doc A: [1500.0, 99.5], Doc B: [100.0]");
  EXPECT_THAT(each(result.failures, &CheckFailure::evidence),
              ElementsAre("No amounts match within tolerance 0.01",
                          "Section A: $1,500 or $99.50\n..., Section B: $100\n...",
                          R"(Doc 0: ["$1,500", "$99.50"], Doc 1: ["$100"])",
                          R"(Doc 1: ["$100"], Doc 2: ["$1,500"])"));
  EXPECT_THAT(result.warnings, ElementsAre("DatesOrdered check requires template-based extraction",
                                           "Sections '' and '' have no paragraph text to compare",
                                           "Could not find sections 'none' and/or 'law'"));
  EXPECT_THAT(cross_check(labelled({"$1"}), std::span(checks).first(1)).warnings,
              ElementsAre("AmountsMatch requires at least 2 documents"));
}

TEST(Batch, SummarisesFieldsAndFlagsAnomalies) {
  using namespace research::batch;
  using namespace extract::mapping;
  const auto documents = labelled({"none", "$10", "$10", "$10", "$10", "$10", "$100"});
  const MappingTemplate mapping{
      .fields = {{"sum", Pattern{"\\d+"}, ToNumber{}, true}, {"text", Pattern{".+"}}}};

  const auto full = batch_analyze(documents, mapping, {}, BatchDepth::Full);
  const auto sum = full.field_summaries->at("sum");
  // Five times 10 and once 100 make 150 over 6 values, a mean of 25. The squared deviations add up
  // to 6750; divided by 6 that is a deviation of 33.54, and 75 / 33.54 gives the 2.2 expected
  // below. Dividing by 5 would give 2.0.
  EXPECT_EQ(std::tuple(sum.sum, sum.mean, sum.min, sum.max, sum.count),
            std::tuple(150.0, 25.0, 10.0, 100.0, 6U));
  EXPECT_EQ(full.field_summaries->at("text").count, 7U);
  EXPECT_THAT(
      each(full.anomalies, [](const auto& a) { return a.label + " " + a.message; }),
      ElementsAre("d6 Value 100 is 2.2 stddev from mean 25.00", "d0 Required field missing"));

  // The filter drops "none" from the processed documents but not from the total.
  const auto rows = batch_analyze(documents, mapping, HasEntity{"money"}, BatchDepth::Rows);
  EXPECT_EQ(rows.processed, 6U);
  EXPECT_EQ(rows.total_documents, 7U);
  EXPECT_FALSE(rows.field_summaries);
  EXPECT_EQ(batch_analyze(documents, mapping, DocumentType{"invoice"}, BatchDepth::Rows).processed,
            0U);
}

}  // namespace
}  // namespace docproc
