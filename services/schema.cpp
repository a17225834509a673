/*
 * Learns the tables' columns from the database and converts their values both ways. `describe`
 * maps each declared type to a `Column::Type`, which then steers `to_stored` and `parse` on the
 * way in and `read` on the way out.
 */
#include "services/schema.h"

#include "base/date.h"

namespace velmar_services {
namespace {

using base::sqlite::Value;

// The names must match exactly, capitals included; any other declared type is served as text.
Column::Type type_of(std::string_view declared) {
  if (declared == "INTEGER") return Column::Type::Integer;
  if (declared == "BOOLEAN") return Column::Type::Boolean;
  if (declared == "JSON_TEXT") return Column::Type::Json;
  if (declared == "TIME_TEXT") return Column::Type::Time;
  return Column::Type::Text;
}

}  // namespace

Outcome<Value> Column::to_stored(const Json& value) const {
  // Comes before the types, so null fits any column here, and a JSON column stores it as NULL
  // rather than as the text "null".
  if (value.is_null()) return nullptr;
  const auto text = base::as_string(value);
  switch (type) {
    case Type::Text:
      if (text) return std::string(*text);
      break;
    case Type::Integer:
      if (const auto number = base::as_i64(value)) return *number;
      break;
    case Type::Boolean:
      if (const auto flag = base::as_bool(value)) return std::int64_t{*flag};
      break;
    case Type::Json: return base::dump(value);
    case Type::Time:
      // Rewrites the time in UTC: 2024-05-01T12:00:00+02:00 is stored as 2024-05-01T10:00:00.000Z.
      // A value that is no text becomes an empty one, which is no time and is refused.
      if (const auto time = base::parse_rfc3339(text.value_or(""))) return stored_time(*time);
      break;
  }
  return bad_request("The value does not fit the column \"{}\"", name);
}

Outcome<Value> Column::parse(std::string_view text) const {
  // Text must not be parsed as JSON: 123 would become a number, which a text column refuses.
  if (type == Type::Text || type == Type::Time) return to_stored(text);
  return to_stored(base::parse_json(text).value_or(text));
}

Json Column::read(const base::sqlite::Statement& row, int place) const {
  if (row.is_null(place)) return nullptr;
  switch (type) {
    case Type::Integer: return row.integer(place);
    case Type::Boolean: return row.integer(place) != 0;
    // Stored text that does not parse reads as null instead of failing the whole row.
    case Type::Json: return base::parse_json(row.bytes(place)).value_or(nullptr);
    default: return row.bytes(place);
  }
}

// SQLite gives no rows for a table that does not exist, so the result is then a table without
// columns, not an error.
base::sqlite::Outcome<Table> Table::describe(base::sqlite::Database& database, std::string name) {
  auto rows = TRY(database.prepare("SELECT name, type FROM pragma_table_info(?)", {name}));
  Table table{std::move(name)};
  while (TRY(rows.step())) {
    table.columns.push_back({std::string(rows.bytes(0)), type_of(rows.bytes(1))});
  }
  return table;
}

bool Table::has(std::string_view column) const {
  return std::ranges::find(columns, column, &Column::name) != columns.end();
}

Outcome<const Column*> Table::column(std::string_view column) const {
  const auto found = std::ranges::find(columns, column, &Column::name);
  if (found == columns.end()) return bad_request("\"{}\" has no column \"{}\"", name, column);
  // Points into `columns`, so it holds only while the table lives and its columns stay unchanged.
  return &*found;
}

std::string stored_time(base::WallTime time) {
  return base::format_utc(time, "%Y-%m-%dT%H:%M:%S.%3fZ");
}

}  // namespace velmar_services
