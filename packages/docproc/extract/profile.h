/*
 * Holds plain value records that condense a parsed document, its sections, its entities and its
 * sheets. DocProfile is the root: generate_profile returns one, to_json_pretty writes it out, and
 * from_json_text and decode read it back. The nested records can only be decoded on their own,
 * since DocProfile writes them as part of itself.
 */
#pragma once

/// The condensed description of a document, which the search index stores as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"
#include "docproc/model.h"

namespace docproc::extract::profile {

/// It describes the section's direct children only.
struct SectionSummary {
  static Result<SectionSummary> decode(const OrderedJson& value);
  bool operator==(const SectionSummary&) const = default;

  std::string heading;
  std::uint8_t level = 0;
  std::uint64_t token_count = 0;
  bool has_tables = false;
  std::vector<std::string> entity_types;
};

struct ProfileEntity {
  static Result<ProfileEntity> decode(const OrderedJson& value);
  bool operator==(const ProfileEntity&) const = default;

  std::string entity_type;
  std::string value;
};

/// It describes the sheet's last table.
struct SheetProfile {
  static Result<SheetProfile> decode(const OrderedJson& value);
  bool operator==(const SheetProfile&) const = default;

  std::string name;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::vector<std::string> headers;
};

struct DocProfile {
  static Result<DocProfile> decode(const OrderedJson& value);
  static Result<DocProfile> from_json_text(std::string_view text);
  std::string to_json_pretty() const;
  // Compares field by field, so a profile whose confidence is NaN is unequal even to itself.
  bool operator==(const DocProfile&) const = default;

  std::string path;
  std::string format;
  std::uint64_t size_bytes = 0;
  /// Seconds since 1970.
  std::int64_t modified_at = 0;
  std::string doc_type;
  std::optional<std::string> doc_subtype;
  std::optional<std::string> language;
  double confidence = 0;
  std::vector<SectionSummary> sections;
  std::uint64_t total_sections = 0;
  std::uint64_t total_tables = 0;
  std::uint64_t total_pages = 0;
  std::uint64_t total_tokens = 0;
  /// The first ones of the text.
  std::vector<ProfileEntity> entities;
  std::vector<std::string> key_terms;
  // Absent and empty differ: no value is written as null, an empty list as an empty array.
  std::optional<std::vector<SheetProfile>> sheets;
  std::optional<std::string> version_group;
};

// The caller supplies the path, the size in bytes and the modification time. The time is signed,
// so a file dated before 1970 can be described too.
DocProfile generate_profile(const model::ParsedDocument& document, std::string_view path,
                            std::uint64_t size_bytes, std::int64_t modified_at);

}  // namespace docproc::extract::profile
