/*
 * Maps documents through one template into rows, then works out statistics over those rows.
 * batch_analyze drops the documents that the filter refuses and turns each of the rest into a
 * labelled row. Once the rows are complete, a Column gathers the numbers of one field across them,
 * and both the summaries and the search for outliers read from it. The depth decides how many of
 * these later steps run.
 */
#include "docproc/research/batch.h"

#include <algorithm>
#include <numeric>

#include "base/number.h"
#include "docproc/extract/classify.h"
#include "docproc/extract/mapping.h"

namespace docproc::research::batch {
namespace {

using namespace model;
using extract::mapping::MappingTemplate;
using Rows = std::vector<BatchRow>;

constexpr std::size_t MIN_NUMBERS_FOR_DEVIATION = 3;
constexpr double MAX_USUAL_DEVIATIONS = 2;

bool passes(const ParsedDocument& document, const BatchFilter& filter) {
  return filter.match(
      [&](const DocumentType& wanted) {
        return extract::classify::classify(document).doc_type == wanted.doc_type;
      },
      [&](const HasEntity& wanted) {
        bool found = false;
        // The flag is or-ed, so an entity of another kind that comes later does not reset it.
        for_each_entity(document.nodes,
                        [&](const Entity& entity) { found |= name(entity.kind) == wanted.kind; });
        return found;
      });
}

/// The numbers of one field, each with the label of its row.
struct Column {
  // The labels are views into the rows, so a column must not outlive them, and the rows must not
  // change while it is in use. Numbers and labels grow together: labels[i] names the row of
  // numbers[i].
  Column(const Rows& rows, const std::string& key) {
    for (const auto& row : rows) {
      const auto found = row.fields.find(key);
      if (found == row.fields.end()) continue;
      ++rows_with_value;
      if (const auto number = base::as_double(found->second)) {
        numbers.push_back(*number);
        labels.push_back(row.label);
      }
    }
  }

  double sum() const { return std::accumulate(numbers.begin(), numbers.end(), 0.0); }
  // It divides by the count, so callers first make sure that there are numbers.
  double mean() const { return sum() / static_cast<double>(numbers.size()); }

  // The population form: it divides by n, not by n - 1.
  double standard_deviation() const {
    const double centre = mean();
    double squares = 0;
    for (const double number : numbers) squares += (number - centre) * (number - centre);
    return std::sqrt(squares / static_cast<double>(numbers.size()));
  }

  std::vector<double> numbers;
  std::vector<std::string_view> labels;
  std::size_t rows_with_value = 0;
};

FieldSummary summarize(const Column& column) {
  if (column.numbers.empty()) return {.count = column.rows_with_value};
  const auto [min, max] = std::ranges::minmax(column.numbers);
  // Here the count is of numbers, so rows whose value is no number are left out of it.
  return {column.sum(), column.mean(), min, max, column.numbers.size()};
}

void add_deviations(const Column& column, const std::string& key, std::vector<Anomaly>& out) {
  if (column.numbers.size() < MIN_NUMBERS_FOR_DEVIATION) return;
  const double mean = column.mean();
  const double deviation = column.standard_deviation();
  // Without any spread there is no unit to measure a distance in, and the division below would be
  // by zero.
  if (deviation == 0) return;
  for (std::size_t i = 0; i < column.numbers.size(); ++i) {
    const double number = column.numbers[i];
    const double distance = std::abs(number - mean);
    // For five values of 10 and one of 100, the mean is 25 and the deviation about 33.5. The 100
    // is 75 away, or 2.2 deviations, and is reported; each 10 is 15 away and is not.
    if (distance > MAX_USUAL_DEVIATIONS * deviation) {
      out.push_back(
          {std::string(column.labels[i]), key,
           fmt::format("Value {} is {} stddev from mean {}", base::format_double(number),
                       base::format_fixed(distance / deviation, 1), base::format_fixed(mean, 2)),
           number});
    }
  }
}

std::vector<Anomaly> find_anomalies(const Rows& rows, const MappingTemplate& mapping) {
  std::vector<Anomaly> anomalies;
  for (const auto& field : mapping.fields) {
    add_deviations(Column(rows, field.key), field.key, anomalies);
  }
  // A second pass, so that all the outliers come before the missing fields. Only an absent key
  // counts as missing: a key that holds null passes.
  for (const auto& field : mapping.fields) {
    for (const auto& row : rows) {
      if (field.required && !row.fields.contains(field.key)) {
        anomalies.push_back({row.label, field.key, "Required field missing"});
      }
    }
  }
  return anomalies;
}

}  // namespace

BatchResult batch_analyze(std::span<const LabelledDocument> documents,
                          const MappingTemplate& mapping, const std::optional<BatchFilter>& filter,
                          BatchDepth depth) {
  // The total counts the documents before the filter, and `processed` those after it.
  BatchResult result{.total_documents = documents.size()};
  for (const auto& [label, document] : documents) {
    if (filter && !passes(*document, *filter)) continue;
    auto mapped = extract::mapping::apply_template(*document, mapping);
    result.rows.push_back({label, std::move(mapped.fields), mapped.confidence});
  }
  result.processed = result.rows.size();

  if (depth != BatchDepth::Rows) {
    // At the depth `Rows` the map stays unset, which differs from a map that is empty because the
    // template has no fields.
    auto& summaries = result.field_summaries.emplace();
    for (const auto& field : mapping.fields) {
      summaries[field.key] = summarize(Column(result.rows, field.key));
    }
  }
  if (depth == BatchDepth::Full) result.anomalies = find_anomalies(result.rows, mapping);
  return result;
}

}  // namespace docproc::research::batch
