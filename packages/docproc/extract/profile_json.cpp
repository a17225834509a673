/*
 * Turns profiles into JSON text and back. Writing starts in to_json_pretty, which lays out
 * DocProfile's keys and hands nested records to the encode overloads. Reading starts in a decode
 * function, which opens a record with its type name and its keys, then fills a default-constructed
 * value key by key. A key is therefore spelled in the writer, in the list given to open and in the
 * read call, and these must change together. The first step that fails ends the decoding with its
 * error, so no half-filled value is returned.
 */
#include "base/record.h"
#include "docproc/extract/profile.h"

namespace docproc::extract::profile {
namespace {

OrderedJson encode(const SectionSummary& section) {
  // The braces become an object, not an array, because each element is a pair that starts with a
  // string. The keys keep the order given here.
  return {{"heading", section.heading},
          {"level", section.level},
          {"token_count", section.token_count},
          {"has_tables", section.has_tables},
          {"entity_types", section.entity_types}};
}

OrderedJson encode(const ProfileEntity& entity) {
  return {{"entity_type", entity.entity_type}, {"value", entity.value}};
}

OrderedJson encode(const SheetProfile& sheet) {
  return {{"name", sheet.name},
          {"rows", sheet.rows},
          {"columns", sheet.columns},
          {"headers", sheet.headers}};
}

// The overloads for single records must stay above this template. Its inner call finds them by
// ordinary lookup from here, and lookup by argument type does not search an unnamed namespace.
template <class Record>
OrderedJson encode(const std::vector<Record>& records) {
  // Starting from an explicit array makes an empty list come out as []. A default-constructed
  // value would be null.
  auto array = OrderedJson::array();
  for (const auto& record : records) array.push_back(encode(record));
  return array;
}

}  // namespace

Result<SectionSummary> SectionSummary::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(
      value, "SectionSummary", {"heading", "level", "token_count", "has_tables", "entity_types"}));
  SectionSummary out;
  TRY(record.read("heading", out.heading));
  // The target is a std::uint8_t, so only levels from 0 to 255 can be held.
  TRY(record.read("level", out.level));
  TRY(record.read("token_count", out.token_count));
  TRY(record.read("has_tables", out.has_tables));
  TRY(record.read("entity_types", out.entity_types));
  return out;
}

Result<ProfileEntity> ProfileEntity::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(value, "ProfileEntity", {"entity_type", "value"}));
  ProfileEntity out;
  TRY(record.read("entity_type", out.entity_type));
  TRY(record.read("value", out.value));
  return out;
}

Result<SheetProfile> SheetProfile::decode(const OrderedJson& value) {
  const auto record =
      TRY(base::Record::open(value, "SheetProfile", {"name", "rows", "columns", "headers"}));
  SheetProfile out;
  TRY(record.read("name", out.name));
  TRY(record.read("rows", out.rows));
  TRY(record.read("columns", out.columns));
  TRY(record.read("headers", out.headers));
  return out;
}

Result<DocProfile> DocProfile::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(
      value, "DocProfile",
      {"path", "format", "size_bytes", "modified_at", "doc_type", "doc_subtype", "language",
       "confidence", "sections", "total_sections", "total_tables", "total_pages", "total_tokens",
       "entities", "key_terms", "sheets", "version_group"}));
  DocProfile out;
  TRY(record.read("path", out.path));
  TRY(record.read("format", out.format));
  TRY(record.read("size_bytes", out.size_bytes));
  TRY(record.read("modified_at", out.modified_at));
  TRY(record.read("doc_type", out.doc_type));
  TRY(record.read("doc_subtype", out.doc_subtype));
  TRY(record.read("language", out.language));
  TRY(record.read("confidence", out.confidence));
  // Lists of records go through the same read call as plain fields: the type of the target selects
  // the conversion.
  TRY(record.read("sections", out.sections));
  TRY(record.read("total_sections", out.total_sections));
  TRY(record.read("total_tables", out.total_tables));
  TRY(record.read("total_pages", out.total_pages));
  TRY(record.read("total_tokens", out.total_tokens));
  TRY(record.read("entities", out.entities));
  TRY(record.read("key_terms", out.key_terms));
  TRY(record.read("sheets", out.sheets));
  TRY(record.read("version_group", out.version_group));
  return out;
}

Result<DocProfile> DocProfile::from_json_text(std::string_view text) {
  return base::decode_text<DocProfile>(text);
}

std::string DocProfile::to_json_pretty() const {
  // The order of the keys here is their order in the text. Every key is written even when its
  // value is absent: without sheets, "sheets" is null, which keeps it distinct from a workbook
  // with an empty list.
  return base::dump_pretty(OrderedJson{
      {"path", path},
      {"format", format},
      {"size_bytes", size_bytes},
      {"modified_at", modified_at},
      {"doc_type", doc_type},
      {"doc_subtype", base::or_null<OrderedJson>(doc_subtype)},
      {"language", base::or_null<OrderedJson>(language)},
      {"confidence", confidence},
      {"sections", encode(sections)},
      {"total_sections", total_sections},
      {"total_tables", total_tables},
      {"total_pages", total_pages},
      {"total_tokens", total_tokens},
      {"entities", encode(entities)},
      {"key_terms", key_terms},
      {"sheets", sheets ? encode(*sheets) : OrderedJson()},
      {"version_group", base::or_null<OrderedJson>(version_group)},
  });
}

}  // namespace docproc::extract::profile
