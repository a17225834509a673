/*
 * Turns the results of field extraction into Markdown for three cases: one document with a
 * template, one document without, and a whole corpus with a template. In the last two, a shared
 * `list` template prints the findings, with an overload of `describe` chosen by item type, and
 * gives an empty string when there is nothing to show. Callers rely on that to drop sections or to
 * detect that all of them are empty.
 */
#include "tools/documents/extraction_reports.h"

#include "base/number.h"
#include "base/text.h"
#include "docproc/extract/auto_detect.h"
#include "docproc/extract/classify.h"
#include "docproc/extract/mapping.h"
#include "docproc/render.h"
#include "docproc/research/batch.h"

namespace velmar_desktop::tools::doc_extract {
namespace {

using namespace docproc;
using namespace docproc::extract::auto_detect;
using namespace docproc::research::batch;
using documents::one_line;

constexpr std::size_t MAX_LISTED_HINTS = 40;

// Takes a share from 0 to 1 and prints it without decimals: 0.87 gives "87%".
std::string percent(double share) {
  return base::format_fixed(share * 100, 0) + '%';
}

// Strings lose their JSON quotes and line breaks. The test for a float keeps integers away from
// double, so a long integer is dumped with all its digits; booleans, arrays and objects are dumped
// as JSON too.
std::string text_of(const Json& value) {
  if (const auto text = base::as_string(value)) return one_line(*text);
  return value.is_number_float() ? base::format_double(base::as_double(value).value_or(0))
                                 : base::dump(value);
}

// Begins with its own space and is empty for a path without headings, so callers append it without
// a test.
std::string place_of(const model::NodePath& path) {
  return path.headings.empty() ? "" : fmt::format(" (in {})", one_line(path.to_string()));
}

std::string describe(const KeyValuePair& pair) {
  return fmt::format("{}: {}{}", pair.key, pair.value, place_of(pair.path));
}

std::string describe(const DetectedEntity& found) {
  return fmt::format("{}: {}{}", name(found.entity.kind), one_line(found.entity.text),
                     place_of(found.path));
}

std::string describe(const TableHint& table) {
  return fmt::format("Table {}: {} columns, {} rows{}. Headers: {}", table.table_index,
                     table.headers.size(), table.row_count,
                     table.has_total_row ? ", with a total row" : "",
                     one_line(base::join(table.headers, " | ")));
}

std::string describe(const StructuralPattern& pattern) {
  return fmt::format("{} times: {}", pattern.occurrences, base::join(pattern.headings, " > "));
}

std::string describe(const Anomaly& anomaly) {
  return fmt::format("{}, {}: {}", anomaly.label, anomaly.field, anomaly.message);
}

// Overloads of `describe` must be declared above this template: lookup at the point of use
// searches just the namespaces of the item's type, which need not include this one.
template <class Item>
std::string list(std::string_view title, const std::vector<Item>& items) {
  if (items.empty()) return "";
  auto out = fmt::format("\n### {} ({})\n", title, items.size());
  // The title carries the full count and the body is capped: 45 items give "(45)", 40 lines and
  // "[... 5 more]".
  const auto shown = std::min(items.size(), MAX_LISTED_HINTS);
  for (const auto& item : std::span(items).first(shown)) out += "- " + describe(item) + '\n';
  if (shown < items.size()) out += fmt::format("[... {} more]\n", items.size() - shown);
  return out;
}

std::string list_figures(const std::map<std::string, FieldSummary>& summaries) {
  std::string out = "\n### Summary\n";
  for (const auto& [key, summary] : summaries) {
    out += fmt::format("- {}: count {}", key, summary.count);
    // The first element names the pair type, so that the braced ones after it convert to it. A
    // figure without a value is skipped, so a field may show its count alone.
    for (const auto& [label, figure] : {std::pair("sum", summary.sum),
                                        {"mean", summary.mean},
                                        {"min", summary.min},
                                        {"max", summary.max}}) {
      if (figure) out += fmt::format(", {} {}", label, base::format_fixed(*figure, 2));
    }
    out += '\n';
  }
  return out;
}

// Each row must add its cells in the order of the headers: file, the template's fields,
// confidence.
std::string table_of(const std::vector<BatchRow>& rows, const MappingTemplate& mapping) {
  std::vector<std::string> headers{"File"};
  for (const auto& field : mapping.fields) headers.push_back(field.key);
  headers.emplace_back("Confidence");
  std::string out = "\n";
  render::append_pipe_header(out, headers);
  for (const auto& row : rows) {
    model::Row cells;
    // An unescaped pipe would end the cell, so "a|b" is written as "a\|b".
    const auto add = [&](std::string_view text) {
      cells.emplace_back(model::cell::Text{base::replace_all(text, "|", "\\|")});
    };
    add(row.label);
    for (const auto& field : mapping.fields) {
      // A field that the row lacks still gets a cell, "-", or the later values would shift one
      // column to the left.
      const auto found = row.fields.find(field.key);
      add(found == row.fields.end() ? "-" : text_of(found->second));
    }
    add(percent(row.confidence));
    render::append_pipe_row(out, cells);
  }
  return out;
}

}  // namespace

std::string report_fields(const model::ParsedDocument& document, const MappingTemplate& mapping) {
  // Not const, because the loop below moves values out of it.
  auto result = extract::mapping::apply_template(document, mapping);
  auto out =
      fmt::format("Template: {}\nConfidence: {}\n", mapping.name, percent(result.confidence));
  if (!result.missing_fields.empty()) {
    out += fmt::format("Missing fields: {}\n", base::join(result.missing_fields, ", "));
  }
  out += '\n';
  // Walking the template rather than the result prints the fields in the template's order.
  // `extract` removes each one from the result, so a key that the template lists twice is printed
  // once, and a field that was not found is skipped here.
  for (const auto& field : mapping.fields) {
    if (const auto found = result.fields.extract(field.key)) {
      out += fmt::format("- {}: {}\n", field.key, text_of(found.mapped()));
    }
  }
  return out;
}

std::string report_hints(const model::ParsedDocument& document) {
  const auto kind = extract::classify::classify(document);
  const auto hints = auto_detect(document);
  // The four lists are joined before the type line is written, so that one test for emptiness
  // covers them all.
  const auto lists = list("Key-Value Pairs", hints.key_value_pairs) +
                     list("Tables", hints.table_hints) + list("Entities", hints.entities) +
                     list("Repeating Patterns", hints.structural_patterns);
  return fmt::format("Type: {} (confidence: {})\n{}", kind.doc_type, percent(kind.confidence),
                     lists.empty() ? "\nNo fields detected.\n" : lists);
}

std::string report_batch(const documents::Corpus& corpus, const MappingTemplate& mapping,
                         bool summarize) {
  // Full depth is asked for just when the figures are wanted. The summaries are optional in the
  // result, so their presence, not the flag, decides whether they are printed.
  const auto result = batch_analyze(corpus.documents, mapping, std::nullopt,
                                    summarize ? BatchDepth::Full : BatchDepth::Rows);
  return fmt::format("## Batch Extraction: {} documents\n\n{}Template: {}\n{}{}{}",
                     result.processed, corpus.warnings, mapping.name,
                     result.field_summaries ? list_figures(*result.field_summaries) : "",
                     list("Anomalies", result.anomalies), table_of(result.rows, mapping));
}

}  // namespace velmar_desktop::tools::doc_extract
