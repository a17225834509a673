#pragma once

/// One mapping template over many documents.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "docproc/extract/mapping_template.h"
#include "docproc/model.h"

namespace docproc::research::batch {

/// Passes documents that are classified as this type, such as "invoice".
struct DocumentType {
  std::string doc_type;
};
/// Passes documents with an entity of this kind, such as "money".
struct HasEntity {
  std::string kind;
};
using BatchFilter = OneOf<DocumentType, HasEntity>;

/// `Summary` adds the field summaries to the rows, and `Full` the anomalies.
enum class BatchDepth { Rows, Summary, Full };

struct BatchRow {
  std::string label;
  std::map<std::string, Json> fields;
  double confidence = 0;
};

/// Over the field's numbers. Where it has none, `count` is the number of rows that hold it.
struct FieldSummary {
  std::optional<double> sum;
  std::optional<double> mean;
  std::optional<double> min;
  std::optional<double> max;
  std::size_t count = 0;
};

/// A number far from its field's mean, or a required field that is missing (with a null value).
struct Anomaly {
  std::string label;
  std::string field;
  std::string message;
  Json value;
};

struct BatchResult {
  std::vector<BatchRow> rows;
  std::vector<Anomaly> anomalies;
  std::optional<std::map<std::string, FieldSummary>> field_summaries;
  std::size_t total_documents = 0;
  std::size_t processed = 0;
};

BatchResult batch_analyze(std::span<const model::LabelledDocument> documents,
                          const extract::mapping::MappingTemplate& mapping,
                          const std::optional<BatchFilter>& filter, BatchDepth depth);

}  // namespace docproc::research::batch
