/*
 * Turns one JSON object into a typed edit operation. read_operation looks up the reader for "type"
 * in a table, and that reader fills its operation key by key through the small helpers above it.
 * TRY returns from the enclosing function on the first failure, so a half-filled operation does
 * not reach the caller. The readers look at the JSON alone; whether an index, a row or a text
 * exists in the document is not decided here.
 */
#include "tools/documents/doc_edit_input.h"

#include "base/record.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

// A key without a value gives an empty optional, so the caller can choose a default, a failure or
// an unset field. The key is added as context to a decoding failure.
template <class T>
Result<std::optional<T>> optional_key(const Json& input, std::string_view key) {
  return with_context(base::decode<std::optional<T>>(base::to_ordered(base::member(input, key))),
                      key);
}

template <class T>
Result<T> required_key(const Json& input, std::string_view key) {
  auto value = TRY(optional_key<T>(input, key));
  if (!value) return fail("Missing required parameter: {}", key);
  return std::move(*value);
}

Result<std::string> read_find(const Json& input) {
  auto text = TRY(required_key<std::string>(input, "find"));
  // An empty string is a present value, so required_key lets it through and it needs a check of
  // its own.
  if (text.empty()) return std::unexpected("find must not be empty");
  return text;
}

Result<Target> read_target(const Json& input) {
  // An index that is not null wins even when find is given too. Without an index, find names the
  // target; with neither, the failure is the one about the missing index.
  if (base::member(input, "index").is_null() && input.contains("find"))
    return TRY(read_find(input));
  return TRY(required_key<std::uint64_t>(input, "index"));
}

Result<Position> read_position(const Json& input) {
  // A missing position means after. The comparison is exact, so "After" is refused.
  const auto name = TRY(optional_key<std::string>(input, "position")).value_or("after");
  if (name != "after" && name != "before")
    return std::unexpected("position must be after or before");
  return name == "after" ? Position::After : Position::Before;
}

Result<ReplaceText::Scope> read_scope(const Json& input) {
  using enum ReplaceText::Scope;
  const std::map<std::string, ReplaceText::Scope> scopes = {
      {"body", Body}, {"headers", Headers}, {"footers", Footers}, {"all", All}};
  // A missing scope means body, so headers and footers are included only on request.
  const auto scope = scopes.find(TRY(optional_key<std::string>(input, "scope")).value_or("body"));
  if (scope == scopes.end()) return std::unexpected("scope must be body, headers, footers or all");
  return scope->second;
}

/// Models write figures as numbers.
std::string cell_text(const Json& value) {
  if (const auto text = base::as_string(value)) return std::string(*text);
  return value.is_null() ? "" : base::dump(value);
}

// Gives one text per value, in order. A null becomes an empty text instead of being left out, so
// the cells after it keep their columns: "a", null, 3 gives "a", "", "3".
std::vector<std::string> cell_texts(std::span<const Json> values) {
  std::vector<std::string> texts;
  for (const auto& value : values) texts.push_back(cell_text(value));
  return texts;
}

// Lets a number stand where text is expected: a "replace" of 42 becomes "42". Unlike cell_text, it
// does not turn null into an empty text.
Result<std::string> read_scalar(const Json& input, std::string_view key) {
  const auto& value = base::member(input, key);
  return value.is_number() ? cell_text(value) : required_key<std::string>(input, key);
}

Result<Operation> replace_text(const Json& input) {
  ReplaceText operation;
  operation.find = TRY(read_find(input));
  // An empty replacement is accepted; the check for emptiness applies to find.
  operation.replacement = TRY(read_scalar(input, "replace"));
  operation.scope = TRY(read_scope(input));
  operation.all = TRY(optional_key<bool>(input, "all")).value_or(false);
  return operation;
}

Result<Operation> set_paragraph(const Json& input) {
  SetParagraph operation;
  operation.target = TRY(read_target(input));
  operation.markdown = TRY(read_scalar(input, "text"));
  return operation;
}

Result<Operation> insert_paragraph(const Json& input) {
  InsertParagraph operation{};
  operation.anchor = TRY(read_target(input));
  operation.position = TRY(read_position(input));
  operation.markdown = TRY(read_scalar(input, "text"));
  operation.style = TRY(optional_key<std::string>(input, "style"));
  return operation;
}

Result<Operation> insert_table(const Json& input) {
  InsertTable operation{};
  operation.anchor = TRY(read_target(input));
  operation.position = TRY(read_position(input));
  const auto headers = TRY(optional_key<std::vector<Json>>(input, "headers"));
  const auto rows = TRY(required_key<std::vector<std::vector<Json>>>(input, "rows"));
  // Headers stay unset when the key is absent, while rows must be given. Each row keeps the length
  // it came with.
  if (headers) operation.headers = cell_texts(*headers);
  for (const auto& row : rows) operation.rows.push_back(cell_texts(row));
  return operation;
}

Result<Operation> edit_table_cell(const Json& input) {
  EditTableCell operation{};
  operation.table = TRY(read_target(input));
  operation.row = TRY(required_key<std::uint64_t>(input, "row"));
  operation.column = TRY(required_key<std::uint64_t>(input, "col"));
  operation.markdown = TRY(read_scalar(input, "text"));
  return operation;
}

Result<Operation> add_table_row(const Json& input) {
  AddTableRow operation;
  operation.table = TRY(read_target(input));
  // Stays empty when the key is absent, which leaves the place of the new row to the code that
  // applies the operation.
  operation.after_row = TRY(optional_key<std::uint64_t>(input, "row"));
  operation.cells = cell_texts(TRY(required_key<std::vector<Json>>(input, "cells")));
  return operation;
}

Result<Operation> delete_table_row(const Json& input) {
  DeleteTableRow operation{};
  operation.table = TRY(read_target(input));
  operation.row = TRY(required_key<std::uint64_t>(input, "row"));
  return operation;
}

Result<Operation> add_comment(const Json& input) {
  AddComment operation;
  operation.find = TRY(read_find(input));
  operation.text = TRY(read_scalar(input, "text"));
  return operation;
}

Result<Operation> delete_comment(const Json& input) {
  // Goes through read_scalar, so an id given as the number 7 is taken as "7".
  auto id = TRY(read_scalar(input, "comment_id"));
  return DeleteComment{std::move(id)};
}

}  // namespace

Result<Operation> read_operation(const Json& input) {
  // Built once, on the first call. A new kind of operation needs its reader added here, or its
  // type is refused as unknown.
  static const std::map<std::string, Result<Operation> (*)(const Json&)> readers = {
      {"replace_text", replace_text},         {"set_paragraph", set_paragraph},
      {"insert_paragraph", insert_paragraph}, {"insert_table", insert_table},
      {"edit_table_cell", edit_table_cell},   {"add_table_row", add_table_row},
      {"delete_table_row", delete_table_row}, {"add_comment", add_comment},
      {"delete_comment", delete_comment}};
  const auto type = TRY(required_key<std::string>(input, "type"));
  const auto reader = readers.find(type);
  if (reader != readers.end()) return reader->second(input);
  // undo has no reader because it cannot stand beside other operations, and its own message says
  // so.
  return std::unexpected(type == "undo" ? "undo must be the only operation"
                                        : "unknown type of operation");
}

}  // namespace velmar_desktop::tools::doc_edit
