#pragma once

/// A mapping template says where named values lie in one kind of document and how to convert them.
/// Reading checks only its shape: a pattern or an index that leads nowhere shows when it is
/// applied.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"
#include "docproc/extract/replace.h"
#include "docproc/one_of.h"

namespace docproc::extract::mapping {

/// The first match in the plain text: its first named group that took part, or else all of it.
struct Pattern {
  std::string expression;
};
/// A negative index counts from the end.
struct TableCell {
  std::int32_t table_index = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
};
/// The rows as objects keyed by the headers. `skip_header` drops the first row below the headers.
struct TableRange {
  std::int32_t table_index = 0;
  bool skip_header = false;
};
/// The first paragraph of the first section whose heading holds this text, in any case.
struct AfterHeading {
  std::string heading;
};
/// What follows the last delimiter on the first line with the key. Both are literal, in any case.
struct KeyValue {
  std::string key_pattern;
  std::string delimiter;
};
/// "title", "author", "date", "language" or "word_count"
struct Metadata {
  std::string name;
};

using FieldSource = OneOf<Pattern, TableCell, TableRange, AfterHeading, KeyValue, Metadata>;

struct Transform;

/// Reads with a strftime-style format and writes "2024-03-05".
struct ToDate {
  std::string format;
};
struct ToNumber {};
struct ToCurrency {};
struct Trim {};
using extract::Replace;
struct Chain {
  std::vector<Transform> steps;
};

struct Transform : OneOf<ToDate, ToNumber, ToCurrency, Trim, Replace, Chain> {
  using OneOf::OneOf;
};

struct FieldMapping {
  std::string key;
  FieldSource source;
  std::optional<Transform> transform;
  /// Whether the field counts toward the confidence of a result.
  bool required = false;
};

struct MappingTemplate {
  static Result<MappingTemplate> from_json_value(const Json& value);
  static Result<MappingTemplate> from_json_text(std::string_view text);
  std::string to_json_pretty() const;

  std::string name;
  std::optional<std::string> doc_type;
  std::vector<FieldMapping> fields;
};

}  // namespace docproc::extract::mapping
